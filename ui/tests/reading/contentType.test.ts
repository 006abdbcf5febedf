import { describe, expect, it } from 'vitest';
import {
  ContentTypeDetector,
  JOB_AD_CAP_NOTE,
  JOB_BOARD_DOMAIN,
  contextCue,
  cutPointsByType,
} from '../../src/reading/contentType';
import type { ReadingContext } from '../../src/reading/types';

const LINKEDIN: ReadingContext = { app: 'Chromium', window: 'Messaging | LinkedIn' };
const JOB_SITE: ReadingContext = { app: 'Chromium', window: 'Sous Chef - Indeed' };
const MAIL: ReadingContext = { app: 'Thunderbird', kind: 'mail' };

const LETTER = 'Dear Hiring Manager,\nI am writing to apply for the position.\nSincerely,\nJane';
const SUBMITTAL = 'Candidate Jane Doe\nRelo: yes\nNotice: two weeks';
const JOB_AD = 'We are seeking a Sous Chef.\nRequirements:\n3+ years experience required\nMust be able to lift 50 lbs';
const BULLETED_AD = 'The ideal candidate cooks.\nMust be able to lift.\n- sauces\n- grill\n- pastry';
const RECRUITER_NOTE =
  'Hi Tom,\nI have a client with a search for a GM role, base plus bonus. Open to a quick call?\nThanks\nSam';

describe('ContentTypeDetector', () => {
  it.each<[string, string, ReadingContext | null, string]>([
    ['empty, no context', '', null, 'other'],
    ['empty on a job site', '', JOB_SITE, 'job_description'],
    ['empty in LinkedIn', '', LINKEDIN, 'linkedin'],
    ['empty in a mail', '', MAIL, 'other'],
    ['submittal fields with a Candidate line', SUBMITTAL, null, 'recruiting_template'],
    ['submittal in LinkedIn', SUBMITTAL, LINKEDIN, 'recruiting_template'],
    ['submittal on a job site', SUBMITTAL, JOB_SITE, 'recruiting_template'],
    ['a Candidate: field', 'Candidate: Jane\nGreat cook.', JOB_SITE, 'recruiting_template'],
    ['three submittal fields', 'Position: GM\nComp: 90k\nHighlights: many', null, 'recruiting_template'],
    ['job ad cues', JOB_AD, null, 'job_description'],
    ['two job cues and three bullets', BULLETED_AD, null, 'job_description'],
    ['two job cues, bullets and a greeting', `Hi team,\n${BULLETED_AD}`, null, 'other'],
    ['a job site outranks a letter', LETTER, JOB_SITE, 'job_description'],
    ['a letter in LinkedIn', LETTER, LINKEDIN, 'linkedin'],
    ['two post cues', "Big news #hiring \u2014 we're hiring cooks", null, 'linkedin'],
    ['one year range, three bullets', 'Chef 2019 - 2021\n- grill\n- sauce\n- pastry', null, 'resume'],
    ['two year ranges', 'Chef 2019 - 2021, cook 2015-2019', null, 'resume'],
    ['a summary heading', 'Professional Summary\nI cook.', null, 'resume'],
    ['a title line', 'Executive Chef | The Lodge | 2018', null, 'resume'],
    ['a letter', LETTER, null, 'cover_letter'],
    ['a letter with a Hi line', `Hi Ms. Smith,\n${LETTER}`, null, 'other'],
    ['two greetings and recruiter cues', RECRUITER_NOTE, null, 'email_recruiter'],
    ['one greeting only', 'Hi Tom, a client has a search open. Quick call?', null, 'other'],
    ['a mail with one client cue', 'Please review the fee.', MAIL, 'email_recruiter'],
    ['a mail with nothing', 'See you at lunch.', MAIL, 'other'],
    ['a window titled Mail merge', 'Interested in the role?', { window: 'Mail merge' }, 'email_recruiter'],
    ['a window titled Mailchimp', 'Interested in the role?', { window: 'Mailchimp' }, 'other'],
  ])('%s', (_name, text, context, type) => {
    expect(ContentTypeDetector(text, context).type).toBe(type);
  });

  // Mail ties: the client mail first (with at least 2 client cues), then the candidate mail.
  it.each<[string, string, string]>([
    [
      'client 2, candidate 2',
      'Send candidate profiles and the fee. My start date is set before I sign.',
      'email_client',
    ],
    ['client 1, candidate 1, recruiter 1', 'The fee. My start date. An interview.', 'email_candidate'],
    ['recruiter 2, candidate 2', 'An interview for the role. My start date is set before I sign.', 'email_candidate'],
    ['recruiter 3, client 2', 'An interview for the role, base pay. Candidates and fee.', 'email_recruiter'],
  ])('mail tie: %s', (_name, text, type) => {
    expect(ContentTypeDetector(text, MAIL).type).toBe(type);
  });

  it('labels and notes hospitality', () => {
    expect(ContentTypeDetector('', null)).toEqual({ type: 'other', label: 'General text', hospitality: false });
    expect(ContentTypeDetector(RECRUITER_NOTE, null)).toEqual({
      type: 'email_recruiter',
      label: 'Recruiter email',
      hospitality: true,
    });
  });

  it.each([
    ['our club opens', true],
    ['a round of golf', true],
    ['for members only', true],
    ['the innkeeper', false],
    ['a quiet week', false],
  ])('hospitality of %j', (text, expected) => {
    expect(ContentTypeDetector(text, null).hospitality).toBe(expected);
  });

  it('gives the same answer when called twice on one text', () => {
    const text = 'Our hotel team runs the front office.\nThanks\nAnn';
    const first = ContentTypeDetector(text, null);
    expect(first.hospitality).toBe(true);
    expect(ContentTypeDetector(text, null)).toEqual(first);
    expect(ContentTypeDetector(text, null)).toEqual(first);
  });

  it('reads CRLF line breaks like LF', () => {
    expect(ContentTypeDetector(SUBMITTAL.replace(/\n/g, '\r\n'), null).type).toBe('recruiting_template');
    expect(ContentTypeDetector(LETTER.replace(/\n/g, '\r\n'), null).type).toBe('cover_letter');
  });
});

describe('contextCue', () => {
  it.each<[ReadingContext | null, string | null]>([
    [null, null],
    [{}, null],
    [{ bundle: 'com.LinkedIn.app' }, 'linkedin'],
    [{ window: 'LinkedIn', kind: 'mail' }, 'linkedin'],
    [{ kind: 'draft' }, 'mail'],
    [{ app: 'Gmail' }, 'mail'],
    [{ app: 'Spark' }, 'mail'],
    [{ app: 'Sparkle' }, null],
    [{ window: 'Mail merge' }, 'mail'],
    [{ window: 'Acme Careers' }, 'job-site'],
    [{ window: 'example.com/jobs/12' }, 'job-site'],
    [{ window: 'jobs.example.com' }, 'job-site'],
    [{ app: 'Workday' }, 'job-site'],
    [{ window: `Line cook at ${JOB_BOARD_DOMAIN}` }, 'job-site'],
    [{ window: 'Jobsite' }, null],
  ])('%j', (context, hint) => {
    expect(contextCue(context)).toBe(hint);
  });
});

describe('cutPointsByType', () => {
  it.each<[string, number, number, number, number, string | undefined]>([
    ['resume', -3.5, 1, 0.55, 0.32, undefined],
    ['cover_letter', -3.4, 1, 0.55, 0.32, undefined],
    ['email_recruiter', -3.5, 1, 0.55, 0.32, undefined],
    ['email_candidate', -3.5, 1, 0.55, 0.32, undefined],
    ['email_client', -3.5, 1, 0.55, 0.32, undefined],
    ['linkedin', -3.6, 1, 0.5, 0.32, undefined],
    ['job_description', -2.7, 0.8, 0.55, 0.4, 'mixed'],
    ['recruiting_template', -3.6, 1, 0.55, 0.32, undefined],
    ['other', -3.2, 1, 0.55, 0.32, undefined],
    ['unknown', -3.2, 1, 0.55, 0.32, undefined],
  ])('%s', (type, floor, span, highAt, mixedAt, cap) => {
    const cut = cutPointsByType(type);
    expect([cut.floor, cut.span, cut.highAt, cut.mixedAt, cut.cap]).toEqual([floor, span, highAt, mixedAt, cap]);
    expect(cut.note).toBe(cap === undefined ? undefined : JOB_AD_CAP_NOTE);
  });
});
