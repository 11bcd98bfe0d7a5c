import { useI18n } from '../i18n/I18nProvider';
import { TopBar } from '../Frame';
import { StatusRing } from '../ui/StatusRing';
import { Icon } from '../ui/icons';

export function HomeScreen() {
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
