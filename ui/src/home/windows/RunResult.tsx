import { useI18n } from '../../i18n/I18nProvider';
import type { WinPerformReport } from '../../records';
import { ResultBar } from '../../ui/ResultBar';
import { presentResult } from './runResult';
import type { Flow } from './winHomeState';

/** The result bar of a finished run, with the details of a partial one. */
export function RunResult({ result, flow, onClose }: { result: WinPerformReport; flow: Flow | null; onClose: () => void }) {
  const { t } = useI18n();
  const shown = presentResult(result, flow, t);
  return (
    <div className="run-result">
      <ResultBar tone={shown.tone} title={shown.title} detail={shown.detail} autoDismissMs={shown.autoDismissMs} onClose={onClose} />
      {shown.details && (
        <details className="run-result-details">
          <summary>{t('home.error.details')}</summary>
          <pre className="failure-detail-text">{shown.details}</pre>
        </details>
      )}
    </div>
  );
}
