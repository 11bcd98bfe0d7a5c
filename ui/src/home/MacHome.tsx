// The home view of every platform that is not Windows. Until the macOS home is
// built it only shows that it is looking, so Linux never sees the Windows screen.
import { useI18n } from '../i18n/I18nProvider';
import { TopBar } from '../Frame';
import { StatusRing } from '../ui/StatusRing';
import { Icon } from '../ui/icons';

export interface MacHomeProps {
  onOpenSettings: () => void;
  hostArchitecture: string | null;
}

export function MacHome(_props: MacHomeProps) {
  const { t } = useI18n();
  return (
    <section className="panel pop">
      <TopBar />
      <div className="home-hero">
        <StatusRing icon={<Icon name="loader" />} spin />
        <p className="home-status">{t('home.checking')}</p>
      </div>
    </section>
  );
}
