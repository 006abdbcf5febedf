// Word and phrase lists of the reading. All entries are lower case; the order of a
// phrase list decides which phrases a note or a flag names first.

/** Industry and boilerplate phrases blanked out before every reading. */
export const maskedPhrases: readonly string[] = [
  "guest satisfaction", "guest experience", "guest experiences", "guest service", "guest services",
  "exceptional service", "service excellence", "service standards", "service recovery",
  "member experience", "member experiences", "member engagement", "member satisfaction",
  "attention to detail", "passion for hospitality", "operational excellence", "revpar", "adr",
  "gop", "f&b", "food & beverage", "food and beverage", "p&l", "pre-opening", "covers",
  "aaa four diamond", "aaa five diamond", "forbes four star", "forbes five star", "comp set",
  "competitive set", "rooms division", "front office", "group business", "proven track record",
  "results-driven", "detail-oriented", "team player", "references available",
  "competitive compensation", "comprehensive benefits", "equal opportunity employer",
  "relocation assistance"
];

/** Template phrasing. "elevate your" stands twice on purpose: each occurrence counts twice. */
export const stockPhrases: readonly string[] = [
  "delve into", "delves into", "delving into", "rich tapestry", "tapestry of",
  "in today's fast-paced", "in today's digital", "in today's ever", "ever-evolving",
  "ever-changing landscape", "the landscape of", "navigate the complexities",
  "navigating the complexities", "it is important to note", "it's important to note",
  "it is worth noting", "it's worth noting", "plays a crucial role", "play a crucial role",
  "plays a pivotal role", "plays a vital role", "a testament to", "stands as a testament",
  "unlock the potential", "unlock the full potential", "unleash", "embark on", "embarking on",
  "a journey of", "foster a culture", "fostering a", "seamlessly", "seamless experience",
  "holistic approach", "multifaceted", "game-changer", "game changer", "elevate your",
  "streamline your", "harness the power", "harnessing the power", "in the realm of",
  "the realm of", "dive into", "dive deep", "deep dive into", "whether you're a",
  "whether you are a", "look no further", "in conclusion", "in summary", "to sum up",
  "ultimately,", "at the end of the day", "a wide range of", "a myriad of", "myriad", "plethora",
  "paramount", "cutting-edge", "state-of-the-art", "robust and", "invaluable", "meticulous",
  "meticulously", "commendable", "resonate with", "resonates with", "navigate the", "empower you",
  "empowering", "transformative", "synergy", "key takeaways", "thrilled to", "excited to announce",
  "passionate about leveraging", "i am excited to apply", "i'm excited to apply",
  "excited to apply", "i am writing to express my interest", "i'm writing to express my interest",
  "writing to express my interest", "valuable addition to your team", "a valuable addition",
  "align with your needs", "aligns with your", "align with your", "well-positioned",
  "well positioned", "i am confident that my", "i'm confident that", "i am confident that",
  "would welcome the opportunity", "i'd welcome the chance", "i would welcome the chance",
  "thank you for your time and consideration", "thank you for considering my application",
  "take pride in", "passion for hospitality", "passion for delivering", "attention to detail",
  "proactive approach", "strong foundation", "fast-paced", "here's to", "new chapter",
  "couldn't have done it without", "lessons i'm carrying", "here are three", "here are some",
  "here are a few", "here's what i've learned", "key strategies", "key next steps", "key details",
  "on the other hand", "in short,", "let's dive in", "whether you're", "whether you are",
  "dive in", "touch base", "make sure we're aligned", "we're aligned", "happy to help however",
  "however i can", "i'd love to hear", "love to hear your thoughts", "share your thoughts",
  "never underestimate the power", "the power of", "doesn't have to be", "with the right approach",
  "valuable insight", "well on your way", "memorable and impactful", "results-oriented",
  "proven ability", "adept at", "committed to continuous", "continuous improvement",
  "exceptional experiences", "exceptional service", "service excellence", "elevate your",
  "at the touch of a button", "experience the difference", "the perfect companion", "a breeze",
  "designed for", "brewed to perfection", "to perfection", "seamless and successful",
  "productive discussion", "hard work and dedication", "clear communication", "cross-functional",
  "ensure alignment", "successful quarter", "requires a multifaceted", "it's essential",
  "is essential", "is crucial", "are crucial", "can make a significant difference",
  "significant difference", "feel valued", "valued, supported", "investing in your",
  "by implementing these", "by following these", "key to my success", "stay calm under pressure",
  "genuinely caring", "the numbers tend to", "take care of themselves", "stay curious",
  "transformed the way", "evolved into", "comes down to", "a new set of challenges",
  "stay productive", "practical strategies", "thrive in", "tips will help", "in this article",
  "we'll explore", "let's explore", "embark", "showcase", "a game changer"
];

/** Mail and CV cliches; with a resume layout they are named but add nothing. */
export const mailCvCliches: readonly string[] = [
  "i hope this email finds you well", "i hope this message finds you well",
  "i hope you're doing well", "please don't hesitate to reach out", "don't hesitate to reach out",
  "feel free to reach out", "proven track record", "results-driven", "detail-oriented",
  "dynamic and", "thank you for your hard work"
];

/** Broad upbeat words, matched word by word. */
export const upbeatWords: ReadonlySet<string> = new Set([
  "opportunity", "opportunities", "excited", "thrilled", "passionate", "passion", "journey",
  "growth", "success", "successful", "successfully", "valuable", "valued", "ensure", "ensures",
  "ensuring", "enhance", "enhancing", "foster", "fostering", "strategies", "strategy", "strategic",
  "impactful", "meaningful", "seamless", "seamlessly", "collaboration", "collaborative",
  "alignment", "aligned", "insight", "insights", "thrive", "empower", "innovative", "dynamic",
  "excellence", "exceptional", "dedication", "dedicated", "commitment", "committed", "leverage",
  "leveraging", "engaged", "motivated", "resilience", "vision", "shared", "support", "supported",
  "supportive", "inclusive", "empathy", "productive", "productivity", "efficiency", "streamline",
  "elevate", "experience", "experiences", "key", "essential", "crucial", "vital", "significant",
  "memorable", "perfect", "proactive", "stakeholders", "initiatives", "continuous", "improvement",
  "relationships", "genuinely", "thoughtful", "practical", "effective", "effectively", "smoothly",
  "sleek", "modern", "truly", "exciting", "excitement", "enthusiasm", "inspired", "inspiring",
  "stunning", "beloved", "tirelessly", "unforgettable", "genuine", "connection", "refreshed",
  "exclusive", "wonderful", "amazing", "incredible", "fantastic", "vibrant", "unique", "ultimate",
  "curated", "convenience", "comprehensive", "robust", "holistic", "innovation", "contribute",
  "meaningfully", "reinforced", "informed", "positive", "clarity", "encouraged", "promote",
  "impact", "high-performing", "people-first", "cornerstone", "empowering", "transformative",
  "elevated"
]);

/** Sentence openers, tested as plain prefixes (so "overalls" begins with one). */
export const formalConnectors: readonly string[] = [
  "furthermore", "moreover", "additionally", "in addition", "consequently", "notably",
  "importantly", "overall", "thus", "hence", "therefore"
];

/** Soft qualifiers. */
export const hedgePhrases: readonly string[] = [
  "may", "might", "could potentially", "can help", "generally", "typically", "often", "arguably",
  "it seems", "tends to", "in many cases", "to some extent", "it can be", "potentially"
];

/** Casual marks people tend to type. */
export const casualWords: readonly string[] = [
  "lol", "haha", "gonna", "wanna", "kinda", "sorta", "yeah", "yep", "nope", "ok so", "btw", "tbh",
  "idk", "imo", "ugh", "hmm", "omg", "lmk", "thx", "y'all", "dunno"
];
