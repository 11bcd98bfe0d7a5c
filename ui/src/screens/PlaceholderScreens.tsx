// Screens whose content comes later: each shows its navigation bar, so every
// route of the frame can be walked.
import { useI18n } from '../i18n/I18nProvider';
import { ScreenPanel } from './ScreenPanel';
import { Icon, type IconName } from '../ui/icons';

export function ThemesScreen({ onBack, pendingSkinId }: { onBack: () => void; pendingSkinId: string | null }) {
  const { t } = useI18n();
  return (
    <ScreenPanel title={t('themes.title')} onBack={onBack}>
      {pendingSkinId && <span hidden data-pending-skin={pendingSkinId} />}
    </ScreenPanel>
  );
}

export function AboutScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  return <ScreenPanel title={t('settings.more.about')} onBack={onBack} />;
}

export function UninstallScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  return <ScreenPanel title={t('uninstall.heading')} onBack={onBack} />;
}

export function ConfigScreen({ onBack }: { onBack: () => void }) {
  const { t } = useI18n();
  return <ScreenPanel title={t('nav.config')} onBack={onBack} />;
}

export function LinkRow({ icon, label, onClick, danger = false }: { icon: IconName; label: string; onClick: () => void; danger?: boolean }) {
  return (
    <button type="button" className={`link-row${danger ? ' link-row--danger' : ''}`} onClick={onClick}>
      <Icon name={icon} />
      <span className="link-row-label">{label}</span>
      <Icon name="chevron" />
    </button>
  );
}
