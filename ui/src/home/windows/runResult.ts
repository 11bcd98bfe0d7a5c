// How a finished install or update reads in the result bar.
import { hasAncillaryFailure } from '../../managerApi';
import type { Translate } from '../../i18n/languages';
import type { WinPerformReport } from '../../records';
import type { Flow } from './winHomeState';

export const CLEAN_RESULT_DISMISS_MS = 6000;

export interface ResultPresentation {
  tone: 'ok' | 'err';
  title: string;
  detail: string | null;
  /** Only a clean result leaves by itself. */
  autoDismissMs: number | undefined;
  /** The collapsible details of a partial result. */
  details: string | null;
}

const nonEmpty = (notes: unknown): string[] =>
  Array.isArray(notes) ? notes.filter((n): n is string => typeof n === 'string' && n.trim() !== '') : [];

export function presentResult(result: WinPerformReport, flow: Flow | null, t: Translate): ResultPresentation {
  const partial = hasAncillaryFailure(result.outcome);
  const clean = result.success === true && result.stage?.upToDate !== true && result.fallbackAttempted !== true && !partial;
  const message = typeof result.message === 'string' ? result.message : '';
  const notes = nonEmpty(result.notes);
  let title = message;
  if (partial) title = t('install.done.title');
  else if (clean) title = flow ? t('success.flow', { from: flow.from, to: flow.to }) : t('install.done.title');
  return {
    tone: result.success === true ? 'ok' : 'err',
    title,
    detail: !clean && !partial && notes.length > 0 ? notes.join(' · ') : null,
    autoDismissMs: clean ? CLEAN_RESULT_DISMISS_MS : undefined,
    details: partial ? [message, ...notes].filter((line) => line !== '').join('\n') : null,
  };
}
