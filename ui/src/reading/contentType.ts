// Content types: which of nine kinds a text is, and the cut points of each kind.

import { isResumeLayout, countAll, matches } from './style';
import { normalise } from './text';
import type { ContentType, ContentTypeId, CutPoints, ReadingContext } from './types';

export const contentTypeLabels: Readonly<Record<ContentTypeId, string>> = {
  resume: 'Resume / summary',
  cover_letter: 'Cover letter',
  email_recruiter: 'Recruiter email',
  email_candidate: 'Candidate email',
  email_client: 'Client email',
  linkedin: 'LinkedIn post / message',
  job_description: 'Job description',
  recruiting_template: 'Recruiting template',
  other: 'General text',
};

export const JOB_AD_CAP_NOTE = "Job ads are boilerplate by nature, so this one can't read above Mixed.";

const standard = (floor: number): CutPoints => ({ floor, span: 1, highAt: 0.55, mixedAt: 0.32 });

const CUT_POINTS: Readonly<Record<ContentTypeId, CutPoints>> = {
  resume: standard(-3.5),
  cover_letter: standard(-3.4),
  email_recruiter: standard(-3.5),
  email_candidate: standard(-3.5),
  email_client: standard(-3.5),
  linkedin: { floor: -3.6, span: 1, highAt: 0.5, mixedAt: 0.32 },
  job_description: { floor: -2.7, span: 0.8, highAt: 0.55, mixedAt: 0.4, cap: 'mixed', note: JOB_AD_CAP_NOTE },
  recruiting_template: standard(-3.6),
  other: standard(-3.2),
};

/** The cut points of a type; those of "other" for anything unknown. */
export function cutPointsByType(type: string): CutPoints {
  const cut = (CUT_POINTS as Record<string, CutPoints | undefined>)[type] ?? CUT_POINTS.other;
  return { ...cut };
}

export const DEFAULT_CUT_POINTS: Readonly<CutPoints> = CUT_POINTS.other;

export const jobAdCues: readonly RegExp[] = [
  /^\s*(key\s+|essential\s+|primary\s+)?(responsibilities|duties|functions)\s*:?\s*$/im,
  /^\s*(requirements|qualifications|what you bring|what you'll do|what we offer|benefits|position summary|about the role)\s*:?/im,
  /\bwe are (seeking|looking for)\b|\bis seeking an?\b/i,
  /\breports to\s*:/i,
  /\b(equal opportunity employer|eoe\b)/i,
  /\b(compensation|salary|pay range)\s*:/i,
  /\b\d\+?\s*years?\b[^.\n]{0,40}\b(experience|required|preferred)\b/i,
  /\bmust be able to\b/i,
  /\bthe ideal candidate\b/i,
  /^\s*(join us|apply (today|now))\b/im,
];

export const submittalFields: readonly RegExp[] = [
  /^\s*candidate\s*(submittal|summary|overview|profile)?\s*:/im,
  /\bsubmittal\b/i,
  /^\s*(current|desired)\s+comp(ensation)?\s*:/im,
  /^\s*comp\s*:/im,
  /^\s*relo(cation)?\s*:/im,
  /^\s*(availability|notice)\s*:/im,
  /^\s*(recruiter\s+)?notes\s*:/im,
  /^\s*position\s*:/im,
  /^\s*(highlights|key strengths)\s*:/im,
];

export const coverLetterCues: readonly RegExp[] = [
  /^\s*dear\b/im,
  /\b(apply|applying|application|candidacy)\b/i,
  /\b(position|role|job)\b/i,
  /^\s*(sincerely|regards|best regards|thank you|thanks),?\s*$/im,
  /\bmy resume\b|\bresume is attached\b|\battached (is )?my resume\b/i,
  /\bi('m| am) (writing|applying|excited to apply)\b/i,
  /\b(be considered|hiring manager|for the [^.\n]{0,40}\b(job|position|role|opening))\b/i,
];

export const greetingCues: readonly RegExp[] = [
  /^\s*(hi|hey|hello|dear)\b[^\n]{0,40}[,–-]/im,
  /^\s*(thanks|thank you|best|cheers|regards|best regards)\b[^\n]{0,20}$/im,
  /^[A-Z][a-z]+\s*[,-]\s*$/m,
];

export const recruiterCues: readonly RegExp[] = [
  /\b(search|role|position|opportunity|opening)\b/i,
  /\b(client|my client|the client)\b/i,
  /\b(base|comp|bonus|relo|relocation)\b/i,
  /\b(open to|interested in|worth a (shot|look)|quick call|10 min|send (you )?the jd|job description)\b/i,
  /\bcandidates?\b.*\bmy way\b|\breferr?als?\b/i,
  /\b(onsite|second round|interview)\b/i,
];

export const candidateCues: readonly RegExp[] = [
  /\b(my|the) (offer( letter)?|resume|current (gm|role|comp))\b/i,
  /\bmy (wife|husband|family|notice|non-compete|start date)\b/i,
  /\bbefore i sign\b|\bstart date\b/i,
  /\bthank(s| you)( so much)? for (the call|speaking|taking the time|sharing the offer)/i,
  /\b(my|i've attached my) (updated )?resume\b/i,
  /\bi('m| am) (open|good|happy) to\b/i,
];

export const clientCues: readonly RegExp[] = [
  /\b(resumes|candidates|candidate profiles)\b/i,
  /\b(fee|rate|agreement|terms)\b/i,
  /\b(pass|hold (him|her|them)|move forward with|want to meet)\b/i,
  /\b(search|searches)\b/i,
  /\bset up a call with\b|\bschedule a conversation with\b/i,
];

export const postCues: readonly RegExp[] = [
  /#\w+/,
  /\b(we're hiring|i'm hiring|dm me|tag someone|open to work|connect with me)\b/i,
  /[\u{1F300}-\u{1FAFF}]/u,
];

// Carries the g flag; it is only ever tested through search(), which ignores lastIndex.
export const hospitalityTerms =
  /\b(hotel|resort|inn|lodge|club|keys|rooms division|front office|fo[m]?|housekeeping|banquets?|catering|f&b|food (and|&) beverage|revpar|adr|gop|occupancy|str\b|comp set|pre-opening|covers|aaa (four|five) diamond|forbes|michelin|medallia|gss|opera( cloud)?|pms|micros|toast|beo|sommelier|exec(utive)? chef|sous chef|culinary|concierge|bell(man| staff| team)|night audit(or)?|dosm|dos\b|ados|gm\b|agm\b|mod\b|guest satisfaction|members?|golf)\b/gi;

const CANDIDATE_LINE = /^\s*candidate\b/im;
const CANDIDATE_HEADING = /^\s*candidate (summary|overview|profile)\s*:/im;
const CANDIDATE_FIELD = /^\s*candidate\s*:/im;
const BULLET_LINES = /^\s*[•\-*▪]\s+\S/gm;
const GREETING_LINE = /^\s*(hi|hey|dear)\b/im;
const YEAR_RANGES = /\b(19|20)\d{2}\s*[-–—]\s*((19|20)\d{2}|present|current)\b/gi;
const SUMMARY_HEADING = /^\s*(professional\s+)?summary\s*$/im;
const TITLE_LINE = /^\s*(executive|chef|director|general manager|manager)\b[^\n]*\|\s*[^\n]+\|\s*(19|20)\d{2}/im;
const DEAR_LINE = /^\s*dear\b/im;
const HI_LINE = /^\s*(hi|hey)\b/im;

/** The further job board recognised in a context, beside the well-known names. */
export const JOB_BOARD_DOMAIN = 'hospitalityonline.com';

const JOB_SITE_MARKS = [
  'indeed',
  'ziprecruiter',
  'careers',
  '/jobs',
  'culinaryagents',
  'workday',
  'greenhouse',
  'jobs.',
  JOB_BOARD_DOMAIN,
];
const MAIL_APP = /\b(mail|outlook|gmail|superhuman|spark|airmail)\b/;

export type ContextHint = 'linkedin' | 'mail' | 'job-site';

/** The hint a reading context gives, or null. */
export function contextCue(context: ReadingContext | null | undefined): ContextHint | null {
  if (!context) return null;
  const ctx = [context.app ?? '', context.window ?? '', context.bundle ?? ''].join(' ').toLowerCase();
  if (ctx.includes('linkedin')) return 'linkedin';
  const kind = context.kind ?? '';
  if (kind === 'mail' || kind === 'draft' || MAIL_APP.test(ctx)) return 'mail';
  if (JOB_SITE_MARKS.some((mark) => ctx.includes(mark))) return 'job-site';
  return null;
}

/** The number of patterns of the list that match the text, each at most once. */
export function countMatches(text: string, patterns: readonly RegExp[]): number {
  let n = 0;
  for (const re of patterns) if (matches(re, text)) n++;
  return n;
}

function typeOf(n: string, hint: ContextHint | null): ContentTypeId {
  const F = countMatches(n, submittalFields);
  if (F >= 3 || (F >= 2 && matches(CANDIDATE_LINE, n))) return 'recruiting_template';
  if (matches(CANDIDATE_HEADING, n) || matches(CANDIDATE_FIELD, n)) return 'recruiting_template';

  const J = countMatches(n, jobAdCues);
  const b = countAll(BULLET_LINES, n);
  if (hint === 'job-site' || J >= 3 || (J >= 2 && b >= 3 && !matches(GREETING_LINE, n))) {
    return 'job_description';
  }

  if (hint === 'linkedin' || countMatches(n, postCues) >= 2) return 'linkedin';

  const y = countAll(YEAR_RANGES, n);
  if (isResumeLayout(n) || (y >= 1 && b >= 3) || y >= 2 || matches(SUMMARY_HEADING, n) || matches(TITLE_LINE, n)) {
    return 'resume';
  }

  const K = countMatches(n, coverLetterCues);
  if (K >= 3 && matches(DEAR_LINE, n) && !matches(HI_LINE, n)) return 'cover_letter';

  const R = countMatches(n, greetingCues);
  if (hint === 'mail' || R >= 2) {
    const Rc = countMatches(n, recruiterCues);
    const Cc = countMatches(n, candidateCues);
    const Kc = countMatches(n, clientCues);
    const M = Math.max(Rc, Cc, Kc);
    if (M < (hint === 'mail' ? 1 : 2)) return 'other';
    if (Kc === M && Kc >= 2) return 'email_client';
    if (Cc === M) return 'email_candidate';
    return 'email_recruiter';
  }
  return 'other';
}

/** Decides the kind of a text from its context and its own cues. */
export function ContentTypeDetector(text: string, context?: ReadingContext | null): ContentType {
  const n = normalise(text);
  const type = typeOf(n, contextCue(context));
  return { type, label: contentTypeLabels[type], hospitality: matches(hospitalityTerms, n) };
}
