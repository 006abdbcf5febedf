// Texts for the browser demo. Loaded only when the page runs its demo.

export const HUMAN_SAMPLE = `hey! ok so saturday is finally happening lol. Mara said she can drive if we leave by 9, which honestly is a miracle for her. I'll bring the cooler and that awful folding chair you hate. Dad asked about the tent and I said nope, it's a day trip.

weather says rain after 3 but the app always lies... if it pours we just hide at the diner by the lake. their pie is worth the detour anyway, trust me.

Sunday I'm kinda useless. Jonah's thing is at noon and I promised I'd at least show up for an hour (maybe two?). Want to come? You don't have to, there's no dress code, just his weird cousins and a grill.

lmk about the drive by thursday so I can tell Mara. Also can you grab ice on the way? I owe you one. Or three, haha.

Sam`;

export const AI_SAMPLE = `In today's fast-paced workplace, clear and honest communication is more important than ever before. It is important to note that effective communication plays a crucial role in fostering collaboration, building trust, and driving success across teams.

Moreover, leaders who embrace transparency create a culture where every voice feels valued. By leveraging the right tools and strategies, organizations can streamline workflows, enhance productivity, and ensure alignment with key goals. Furthermore, regular feedback empowers employees to grow and thrive — not just as individuals, but as a cohesive team.

Ultimately, communication is not just a skill; it's a cornerstone of a healthy and innovative workplace. Whether you're a manager or a new team member, investing in your communication skills can make a significant difference. By implementing these practical strategies, you will be well on your way to a more engaged, productive, and successful team.`;

export const SHORT_SAMPLE = `Running a bit late, save me a seat.`;

export const RESUME_SAMPLE = `Dana Whitfield
Front Office Lead

SUMMARY
Front office lead with six years at a busy 240-key downtown hotel.

EXPERIENCE
Harbor Point Hotel, Front Office Lead, 2019 – Present
• Train and schedule a team of 12 agents
• Handle VIP arrivals and group check-ins
• Cut late check-out errors by reconciling reports nightly

EDUCATION
A.S. Hospitality Management, Lakeshore College

SKILLS
Opera PMS, cash handling, Spanish and French`;

export const FORMAL_EMAIL_SAMPLE = `Dear Mr. Okafor,

I am writing to inform you that the scheduled maintenance of the east wing elevators will take place on Tuesday, March 4, from 7:00 a.m. to 3:00 p.m. During this period, both passenger elevators in the east wing will be out of service. The freight elevator near the loading dock will remain available for deliveries and for guests who require assistance.

Please advise your staff that the service corridor on the second floor will be closed to foot traffic while the contractors move equipment. Signage will be posted at each entrance the evening before the work begins. We expect the work to be completed the same day.

Should you have any questions regarding the schedule or require alternative arrangements for your department, please contact me at extension 4417. I appreciate your cooperation and apologize for any inconvenience this may cause.

Sincerely,

Helen Barrow
Facilities Coordinator
Westbrook Conference Center`;

export const FORMAL_RESUME_SAMPLE = `MARCUS ODELL
Hotel Operations Manager | Chicago, IL

PROFESSIONAL SUMMARY
Operations manager with nine years in full-service and select-service hotels. Responsible for front office, housekeeping and engineering teams.

EXPERIENCE
Operations Manager, Lakeview Grand Hotel, 2019 – Present
• Oversee daily operations for a 310-room property and a staff of 85
• Reduced overtime costs by 14% through revised housekeeping schedules
• Led the rollout of a new property management system across three departments

Assistant Front Office Manager, Riverside Inn & Suites, 2015 – 2019
• Coordinated weekly room inspections with the chief engineer and executive housekeeper
• Supervised night audit and the guest services desk
• Prepared weekly occupancy and revenue reports for ownership
• Trained new hires on check-in procedures and cash handling

EDUCATION
B.S. Hospitality Management, Northern Illinois University

CERTIFICATIONS
Certified Hotel Administrator (CHA)`;

export const PUBLIC_DOMAIN_SAMPLE = `Among the numerous advantages promised by a well-constructed Union, none deserves to be more accurately developed than its tendency to break and control the violence of faction. The friend of popular governments never finds himself so much alarmed for their character and fate, as when he contemplates their propensity to this dangerous vice. He will not fail, therefore, to set a due value on any plan which, without violating the principles to which he is attached, provides a proper cure for it. The instability, injustice, and confusion introduced into the public councils, have, in truth, been the mortal diseases under which popular governments have everywhere perished; as they continue to be the favorite and fruitful topics from which the adversaries to liberty derive their most specious declamations.`;

export const AI_EMAIL_SAMPLE = `Subject: Elevating Our Guest Experience This Season

Hi Team,

I hope this email finds you well! As we head into our busiest season, I wanted to take a moment to thank each of you for your hard work and dedication. Your commitment to exceptional service truly makes our hotel a memorable destination.

Here are a few key priorities for the coming weeks:
- Ensure every guest feels valued from arrival to departure.
- Communicate proactively with housekeeping and front desk teams.
- Embrace feedback as an opportunity for growth.

We can create unforgettable experiences and elevate our reputation. Please don't hesitate to reach out if you have any questions.

Best regards,
Jordan Ellis
Guest Relations Manager`;
