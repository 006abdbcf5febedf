// Labelled hospitality and recruiting texts for the demo and for tuning the cut points.
// Loaded only for the "hosp" demo.

import type { ContentTypeId } from '../reading';

// A record's label is one of the detector's content types.
export type CorpusType = ContentTypeId;

export interface CorpusRecord {
  id: string;
  truth: 'human' | 'ai';
  type: CorpusType;
  split: 'tune' | 'holdout';
  hint?: { app: string; kind: 'mail' | 'post' };
  edited?: true;
  text: string;
}

// The id carries split and origin ("t"/"h", then "hu"/"ai"/"ed"); the other fields follow from it.
function rec(id: string, type: CorpusType, text: string, hint?: CorpusRecord['hint']): CorpusRecord {
  const [split, origin] = id.split('-');
  const r: CorpusRecord = {
    id,
    truth: origin === 'hu' ? 'human' : 'ai',
    type,
    split: split === 't' ? 'tune' : 'holdout',
    text,
  };
  if (hint) r.hint = hint;
  if (origin === 'ed') r.edited = true;
  return r;
}

const gmail = { app: 'Gmail', kind: 'mail' } as const;
const outlook = { app: 'Outlook', kind: 'mail' } as const;
const mail = { app: 'Mail', kind: 'mail' } as const;
const linkedin = { app: 'linkedin.com', kind: 'post' } as const;

export const HOSP: CorpusRecord[] = [
  // Resumes
  rec(
    't-hu-resume-gm',
    'resume',
    `Tom Reyes
General Manager

EXPERIENCE
The Alder Hotel, General Manager, 2018 – Present
• 180 keys, union house, two outlets
• Took GOP from 31% to 38% in three years
• Rebuilt the sales team after the pandemic layoffs

Marlow Inn, Hotel Manager, 2012 – 2018
• Opened the rooftop bar

EDUCATION
B.S. Hotel Administration, Cornell`,
  ),
  rec(
    't-ai-resume-fom',
    'resume',
    `PROFESSIONAL SUMMARY
Results-driven Front Office Manager with a proven track record of delivering exceptional guest experiences in fast-paced luxury environments. Adept at fostering collaborative teams, streamlining operations and ensuring seamless arrivals.

EXPERIENCE
Front Office Manager, Grand Meridian Resort, 2020 – Present
• Spearheaded innovative upselling strategies, driving meaningful revenue growth
• Cultivated a culture of service excellence and continuous improvement

SKILLS
Leadership, communication, Opera PMS`,
  ),
  rec(
    't-ed-resume-chef',
    'resume',
    `SUMMARY
Executive chef with 12 years in hotel kitchens and banquets. I run a tight line and a clean walk-in.

EXPERIENCE
Executive Chef, Harborview Hotel, 2017 – Present
• Lead a team of 22 across banquets and the restaurant
• Cut food cost from 34% to 29% by rewriting the menu around local farms
• Passionate about mentoring young cooks

EDUCATION
A.O.S. Culinary Arts, CIA`,
  ),
  rec(
    'h-hu-resume-housekeeping',
    'resume',
    `Rosa Delgado
Housekeeping Supervisor

WORK EXPERIENCE
Bayside Suites, Housekeeping Supervisor, 2016 – present
• check 60 to 80 rooms a day
• train new room attendants, mostly in Spanish
• handle lost and found and the linen count

Comfort Lodge, Room Attendant, 2011 – 2016

SKILLS
Spanish, English, inventory`,
  ),
  rec(
    'h-ai-resume-sales',
    'resume',
    `PROFESSIONAL SUMMARY
Dynamic and strategic Sales Manager passionate about leveraging data-driven insights to drive exceptional results. Committed to building meaningful client relationships and elevating brand presence.

EXPERIENCE
Sales Manager, Vista Crown Hotel, 2019 – Present
• Drove 25% growth in group revenue through innovative partnerships
• Fostered cross-functional collaboration to ensure seamless event delivery

EDUCATION
B.S. Hospitality Management`,
  ),
  rec(
    'h-hu-resume-banquets',
    'resume',
    `Kevin Park
Banquet Captain

EXPERIENCE
Lakeshore Conference Hotel, Banquet Captain, 2015 – 2024
• weddings up to 400 covers
• ran the floor for most Saturday events
• wrote the side work checklist we still use

EDUCATION
Some college, business

References available on request`,
  ),
  rec(
    't-ai-resume-summary-dosm',
    'resume',
    `Professional Summary
Visionary Director of Sales and Marketing with a proven ability to unlock new revenue streams and elevate brand positioning in highly competitive markets. Skilled at fostering high-performing teams, leveraging innovative digital strategies and delivering memorable and impactful guest journeys. Committed to continuous improvement and to ensuring alignment with ownership goals.

Core Skills
Revenue strategy • Team leadership • Brand elevation • Stakeholder engagement`,
  ),
  rec(
    'h-ai-resume-revenue',
    'resume',
    `SUMMARY
Detail-oriented Revenue Manager with a passion for transforming data into actionable insights. Proven ability to optimize pricing strategies and enhance profitability across diverse portfolios.

EXPERIENCE
Revenue Manager, Solstice Hotels, 2018 – Present
• Leveraged advanced analytics to drive a 12% increase in RevPAR
• Collaborated with cross-functional stakeholders to ensure strategic alignment

CERTIFICATIONS
CRME`,
  ),
  rec(
    't-hu-resume-nightaudit',
    'resume',
    `Ben Ortiz
Night Auditor

EXPERIENCE
Pine Ridge Inn, Night Auditor, 2021 – present
• run the audit, close the day, balance the drawers
• handle walk-ins and the odd noise complaint at 3am
• fix the PMS when it freezes (it freezes a lot)

EDUCATION
Working on an accounting degree, online`,
  ),
  rec(
    'h-ed-resume-spa',
    'resume',
    `SUMMARY
Spa manager with eight years in resort spas. I care about a calm front desk and therapists who want to stay.

EXPERIENCE
Spa Manager, Cedar Springs Resort, 2019 – Present
• Grew retail sales 30% with a simple product wall
• Fostering a supportive culture that cut therapist turnover in half
• Managed a budget of $1.2M

CERTIFICATIONS
Licensed massage therapist`,
  ),
  rec(
    't-hu-resume-concierge',
    'resume',
    `Claire Dubois
Concierge

EXPERIENCE
The Wexley, Chief Concierge, 2014 – Present
• Les Clefs d'Or member since 2017
• know every chef in town and most of the maitre d's
• got a marriage proposal onto a closed rooftop once

Hotel Marais, Concierge, 2009 – 2014

LANGUAGES
French, English, some Italian`,
  ),
  rec(
    't-ai-resume-recruiter',
    'resume',
    `PROFESSIONAL SUMMARY
Passionate hospitality recruiter with a proven track record of connecting top talent with exceptional opportunities. Adept at building strong relationships with candidates and clients alike, ensuring a seamless and positive experience throughout the hiring journey.

EXPERIENCE
Senior Recruiter, Elevate Hospitality Search, 2020 – Present
• Successfully placed 60+ leaders across luxury hotels and resorts
• Streamlined the interview process to enhance candidate engagement`,
  ),
  rec(
    'h-hu-resume-fnb',
    'resume',
    `Luis Mendez
F&B Manager

EXPERIENCE
Ocean Club Hotel, F&B Manager, 2019 – 2024
• two restaurants, pool bar, in-room dining
• took over mid-renovation, kept the bar open the whole time
• Micros to Toast switch in 2022, never again

Assistant F&B Manager, same hotel, 2016 – 2019`,
  ),

  // Recruiter mails
  rec(
    't-hu-recruiter-gm-search',
    'email_recruiter',
    `Hi Dana,

Saw your name come up twice this week, both times good. I have a GM search for a 150-key boutique hotel in Asheville. Base around 160 plus bonus, relo covered. Any interest? Even if not, happy to trade notes on the market.

Thanks,
Rick`,
    gmail,
  ),
  rec(
    't-ai-recruiter-outreach',
    'email_recruiter',
    `Hi Jordan,

I hope this message finds you well! I came across your profile and was truly impressed by your leadership experience in luxury hospitality. I'm currently partnering with a prestigious resort client on an exciting Director of Rooms opportunity that aligns perfectly with your background.

Would you be open to a quick call this week to explore this further? I'd love to hear your thoughts.

Best regards,
Taylor`,
    outlook,
  ),
  rec(
    'h-hu-recruiter-followup',
    'email_recruiter',
    `Hey Sam,

Following up on the chef de cuisine role. Client liked your tasting notes and wants a second round on site, probably the 14th. They can pay for the flight. Does that work or should I push for the week after?

Rick`,
    mail,
  ),
  rec(
    'h-ai-recruiter-chef',
    'email_recruiter',
    `Dear Chef Alvarez,

I hope this email finds you well. I'm reaching out regarding an exciting Executive Chef opportunity with a renowned hospitality group. Your passion for culinary excellence and proven track record of leading high-performing kitchen teams make you an ideal fit for this role.

This position offers a competitive base, a comprehensive benefits package and the chance to make a meaningful impact. Please don't hesitate to reach out if you'd like to learn more.

Warm regards,
Morgan`,
    gmail,
  ),
  rec(
    't-ed-recruiter-dosm',
    'email_recruiter',
    `Hi Priya,

Hope you're doing well. I'm working on a Director of Sales search for a resort client on the coast, 300 keys, heavy group business. Your background at the Meridian lines up well with what they need. Comp is strong and there's a real path to a commercial role. Open to a quick call Thursday?

Thanks,
Alex`,
    outlook,
  ),
  rec(
    'h-hu-recruiter-referral',
    'email_recruiter',
    `Hi Marco,

Thanks again for sending Lena my way, she's interviewing with my client Monday. If you know anyone else for front office manager roles in the Denver area, I pay a referral bonus if they get placed. No pressure.

Cheers,
Jess`,
    gmail,
  ),
  rec(
    't-hu-recruiter-quick-call',
    'email_recruiter',
    `Rachel,

Quick one. Client wants to see two more candidates for the AGM role before they decide. You still open to it? If yes, I'll send you the JD tonight and we can do a 10 min call tomorrow.

Rick`,
    gmail,
  ),
  rec(
    'h-hu-recruiter-relo',
    'email_recruiter',
    `Hi Omar,

Talked to the client about relocation. They will cover the move and 60 days of housing, not more. Base stays where it was. I know you wanted the housing longer, sorry. Let me know how you want to play it before the interview.

Jess`,
    mail,
  ),
  rec(
    'h-ai-recruiter-club',
    'email_recruiter',
    `Hi Chris,

I hope you're doing well! I'm thrilled to share an exciting opportunity with a prestigious private club seeking a visionary General Manager. This role offers the chance to elevate the member experience and lead a dedicated team in a truly unique setting.

Given your impressive background, I believe you would be a valuable addition to their leadership team. Would you be interested in a brief conversation?

Best,
Jamie`,
    mail,
  ),

  // Cover letters
  rec(
    't-ai-cover-resort',
    'cover_letter',
    `Dear Hiring Manager,

I am writing to express my interest in the Guest Services Supervisor position at Coral Bay Resort. With five years of experience in luxury hospitality and a passion for delivering exceptional experiences, I am confident that my skills align with your needs.

In my current role at Seaside Palms Hotel, I lead a team of twelve associates and consistently exceed guest satisfaction targets. I take pride in fostering a collaborative environment where every team member feels empowered to go above and beyond. Additionally, my proactive approach to problem-solving has helped streamline check-in procedures and enhance the overall guest journey.

I would welcome the opportunity to bring my dedication, attention to detail, and commitment to service excellence to Coral Bay Resort. Thank you for your time and consideration. I look forward to hearing from you soon.

Sincerely,
Alexis Moreno`,
  ),
  rec(
    't-hu-cover-frontdesk',
    'cover_letter',
    `Dear Ms. Grant,

I'd like to apply for the front desk agent job posted at the Linden Hotel. I've worked nights at a motel off the highway for two years, so I'm used to being alone at the desk with a line of tired people. I'm good with the phone and I don't rattle easily.

My resume is attached. I can start in two weeks.

Sincerely,
Nina Hollis`,
  ),
  rec(
    't-ai-cover-events',
    'cover_letter',
    `Dear Hiring Manager,

I am excited to apply for the Events Coordinator position at The Regent Ballroom. My passion for creating memorable and impactful events, combined with my meticulous attention to detail, makes me a strong candidate for this role.

Throughout my career, I have successfully coordinated weddings, galas and corporate conferences, ensuring every detail exceeded client expectations. I am confident that my proactive approach would make me a valuable addition to your team.

Thank you for considering my application.

Sincerely,
Jordan Blake`,
  ),
  rec(
    'h-hu-cover-sous-chef',
    'cover_letter',
    `Dear Chef,

I'm applying for the sous chef position. I've been a line cook and then junior sous at Fenwick's for four years, mostly on the grill and the pass. I want to be somewhere with a real butchery program, which is why your kitchen.

I can come in for a stage any day but Monday.

Regards,
Ana Costa`,
  ),
  rec(
    'h-ed-cover-sales',
    'cover_letter',
    `Dear Mr. Hale,

I'm writing to apply for the Group Sales Manager role at the Ashford Hotel. For the last three years I've sold group business at a 220-room convention property, and I closed our two largest association contracts. I know the Ashford's market well and would welcome the chance to grow it.

My resume is attached. Thank you for your time and consideration.

Sincerely,
Lauren Fitch`,
  ),

  // Client mails
  rec(
    't-hu-client-shortlist',
    'email_client',
    `Hi Karen,

Attached are three resumes for the rooms director search. My pick is Davis, but Ortega interviews better. Both are in your range. Let me know which ones you want to meet and I'll set up the calls for next week.

Thanks,
Rick`,
    outlook,
  ),
  rec(
    't-ai-client-update',
    'email_client',
    `Hi Jennifer,

I hope this email finds you well! I wanted to provide a quick update on the Director of Operations search. We have identified several exceptional candidates who align seamlessly with your vision and culture.

I'd love to schedule a conversation with you to review the candidate profiles and discuss key next steps. Please let me know your availability.

Best regards,
Taylor`,
    gmail,
  ),
  rec(
    'h-hu-client-fee',
    'email_client',
    `Hi Mark,

Per our call, the fee stays at 25% of first-year base, and I'll hold the guarantee at 90 days. I'll send the agreement over today. Once it's signed I can start the search Monday and have first resumes to you in two weeks.

Jess`,
    mail,
  ),
  rec(
    'h-ai-client-pass',
    'email_client',
    `Dear Mr. Collins,

Thank you for your valuable feedback on the candidates. I completely understand your decision to pass on the first two profiles. I'm committed to ensuring we find the perfect fit for your team, and I'm confident that our refined search will deliver exceptional results.

Please don't hesitate to reach out with any additional insights.

Warm regards,
Morgan`,
    outlook,
  ),
  rec(
    'h-ai-client-kickoff',
    'email_client',
    `Hi Sarah,

Thank you for the productive discussion today! I'm excited to partner with you on this search. As agreed, we will present a curated shortlist of candidates within two weeks and ensure alignment at every stage of the process.

I look forward to working together to find an exceptional leader for your property.

Best,
Jamie`,
    outlook,
  ),

  // LinkedIn
  rec(
    't-ai-linkedin-hiring',
    'linkedin',
    `🚀 We're hiring! Join our incredible team at Azure Coast Resort and embark on a rewarding journey in luxury hospitality. We're looking for passionate, guest-obsessed professionals who thrive in a fast-paced environment. Ready to elevate your career? Apply today! 🌴 #Hiring #Hospitality #Careers`,
    linkedin,
  ),
  rec(
    't-hu-linkedin-thanks',
    'linkedin',
    `Last shift at the Marlow today. Nine years, three GMs, one flood. Thanks to the night team especially, you kept that place standing. Starting at the Alder in May, come say hi.`,
    linkedin,
  ),
  rec(
    'h-ai-linkedin-milestone',
    'linkedin',
    `I'm thrilled to announce that I've accepted a new role as Director of Rooms at Solace Hotels! 🎉 This new chapter wouldn't be possible without the incredible mentors and colleagues who supported me along the way. Here's to new challenges, continuous growth and creating unforgettable guest experiences! #NewBeginnings #Hospitality`,
    linkedin,
  ),
  rec(
    'h-hu-linkedin-dm',
    'linkedin',
    `Hi Tom, saw you moved to the Alder. Congrats. If you ever need a banquet captain who knows union rules, I'm around. No rush, just putting it out there.`,
    linkedin,
  ),
  rec(
    'h-ed-linkedin-lessons',
    'linkedin',
    `Ten years in hotels taught me a few things. The front desk sees everything first. Housekeeping is the real backbone. And the best GMs walk the floors every single day. Grateful for every shift. #hospitality`,
    linkedin,
  ),

  // Recruiting templates
  rec(
    't-ai-template-submittal',
    'recruiting_template',
    `Candidate Submittal: Director of Rooms
Candidate: Alex Romero
Current Comp: $135K base + 15% bonus
Desired Comp: $150K
Relocation: Open
Availability: Two weeks' notice
Highlights: Proven track record of elevating guest satisfaction scores and fostering high-performing teams.`,
  ),
  rec(
    't-hu-template-submittal',
    'recruiting_template',
    `Candidate: Maria Chen
Position: Front Office Manager
Current comp: 72K
Desired comp: 80K
Relo: no, local
Notice: 2 weeks
Notes: quiet on the phone, great in person. Ran the desk through a full PMS switch.`,
  ),
  rec(
    'h-ai-template-profile',
    'recruiting_template',
    `Candidate Profile: Executive Chef
Key Strengths: Passionate culinary leader with exceptional menu development skills and a commitment to sustainability. Adept at fostering a collaborative kitchen culture.
Availability: Immediate
Recruiter Notes: An outstanding candidate who would be a valuable addition to any culinary team.`,
  ),
  rec(
    'h-hu-template-notes',
    'recruiting_template',
    `Candidate: J. Walsh
Position: Housekeeping Manager
Comp: 58K, wants 62
Availability: after the season, October
Notes: strong on inventory, weaker on scheduling software. Reference from her last GM was glowing.`,
  ),
  rec(
    'h-ai-template-outreach',
    'recruiting_template',
    `Candidate Overview:
Position: General Manager, Boutique Hotel
Highlights: Visionary leader with a proven ability to drive revenue growth and elevate the guest experience.
Current Compensation: $165K
Relocation: Open to opportunities nationwide
Recruiter Notes: Exceptional communicator who thrives in dynamic environments.`,
  ),

  // Candidate mails
  rec(
    't-hu-candidate-offer',
    'email_candidate',
    `Hi Rick,

Got the offer letter, thanks. Before I sign, can we talk about the start date? My notice at the current place is 30 days and I don't want to burn that bridge. Also my wife wants to see the area first, so a weekend visit would help.

Dana`,
    gmail,
  ),
  rec(
    't-ai-candidate-thanks',
    'email_candidate',
    `Hi Taylor,

Thank you so much for taking the time to speak with me today! I truly enjoyed learning more about the Director of Rooms opportunity and the exciting vision for the property. I am confident that my experience would allow me to make a meaningful impact.

I've attached my updated resume for your reference. I look forward to hearing about next steps!

Best regards,
Jordan`,
    gmail,
  ),
  rec(
    'h-hu-candidate-notice',
    'email_candidate',
    `Jess,

Gave notice today. My GM took it better than I thought. Last day is the 28th, so I'm good to start the 4th if that still works for them. I'll send the signed paperwork tonight.

Omar`,
    mail,
  ),
  rec(
    'h-ai-candidate-followup',
    'email_candidate',
    `Hi Morgan,

I hope this email finds you well. Thank you again for taking the time to speak with me about the Executive Chef position. I remain very excited about the opportunity to contribute to such a renowned culinary team.

I'm happy to provide any additional information you may need. Thank you for your time and consideration.

Warm regards,
Chef Alvarez`,
    outlook,
  ),

  // Job ads
  rec(
    't-ai-jd-fom',
    'job_description',
    `Front Office Manager
We are seeking a dynamic and guest-focused Front Office Manager to lead our front desk team and deliver exceptional experiences.

Key Responsibilities:
• Oversee daily front office operations
• Foster a culture of service excellence
• Ensure seamless arrivals and departures

Qualifications:
• 3+ years of front office leadership experience required
• Opera PMS preferred

We are an equal opportunity employer. Join us and elevate your career!`,
  ),
  rec(
    't-hu-jd-line-cook',
    'job_description',
    `Line Cook, full time
We're looking for a line cook for dinner service, Tuesday to Saturday.

What you'll do:
• work the grill or saute station
• prep for your station
• keep your area clean

Requirements:
• 1 year of line experience preferred
• must be able to lift 40 lbs

Pay range: $19 to $22 an hour plus tips share. Apply in person after 2pm.`,
  ),
  rec(
    'h-ai-jd-dosm',
    'job_description',
    `Director of Sales and Marketing
The ideal candidate is a visionary leader passionate about driving revenue growth and elevating our brand presence.

Responsibilities:
• Develop and execute innovative sales strategies
• Build meaningful relationships with key stakeholders
• Ensure alignment across marketing and revenue teams

Qualifications:
• 5+ years of hotel sales leadership experience required

Compensation: Competitive base plus bonus. Equal opportunity employer.`,
  ),
  rec(
    'h-ed-jd-housekeeping',
    'job_description',
    `Housekeeping Supervisor
Reports to: Executive Housekeeper

Duties:
• Inspect guest rooms and public areas
• Train and schedule room attendants
• Keep the linen and supply counts right

Requirements:
• 2 years of housekeeping experience required
• Must be able to stand for long periods

We are looking for someone who genuinely cares about clean rooms and a supportive team. Equal opportunity employer.`,
  ),
];
