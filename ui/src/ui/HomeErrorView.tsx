import { useI18n } from '../i18n/I18nProvider';
import { showFailure, type UiFailure } from '../failures';
import { FailureDetails } from './Banner';
import { StatusRing } from './StatusRing';
import { Icon } from './icons';

const NETWORK_CODES = new Set(['network', 'timeout']);

/** The home screens' view of a failed check. */
/** With no failure, the generic texts. */
export function HomeErrorView({ failure }: { failure: UiFailure | null }) {
  const { t } = useI18n();
  const shown = failure ? showFailure(failure, t) : null;
  const network = shown !== null && NETWORK_CODES.has(shown.code);
  const title = t(network ? 'home.error.network.title' : 'home.error.title');
  const sub = network ? t('home.error.network.sub') : shown && shown.message.trim() !== '' ? shown.message : t('home.error.sub');
  return (
    <div className="home-error">
      <span data-hero="ring">
        <StatusRing variant="danger" icon={<Icon name="alert" />} />
      </span>
      <h2 className="home-error-title" data-hero="headline">
        {title}
      </h2>
      <p className="home-error-sub" data-hero="sub">
        {sub}
      </p>
      <FailureDetails detail={shown?.detail ?? null} />
    </div>
  );
}
