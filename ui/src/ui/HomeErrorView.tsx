import { useI18n } from '../i18n/I18nProvider';
import type { UiFailure } from '../failures';
import { FailureDetails } from './Banner';
import { StatusRing } from './StatusRing';
import { Icon } from './icons';

const NETWORK_CODES = new Set(['network', 'timeout']);

/** The home screens' view of a failed check. */
export function HomeErrorView({ failure }: { failure: UiFailure }) {
  const { t } = useI18n();
  const network = NETWORK_CODES.has(failure.code);
  const title = t(network ? 'home.error.network.title' : 'home.error.title');
  const sub = network ? t('home.error.network.sub') : failure.message.trim() !== '' ? failure.message : t('home.error.sub');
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
      <FailureDetails detail={failure.detail} />
    </div>
  );
}
