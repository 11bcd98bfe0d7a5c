import { useI18n } from '../i18n/I18nProvider';
import { ScreenPanel } from './ScreenPanel';
import { LinkRow } from './PlaceholderScreens';

export interface SettingsScreenProps {
  onBack: () => void;
  onOpenAbout: () => void;
  onOpenUninstall: () => void;
  onOpenConfig: () => void;
  onOpenThemes: () => void;
}

export function SettingsScreen({ onBack, onOpenAbout, onOpenUninstall, onOpenConfig, onOpenThemes }: SettingsScreenProps) {
  const { t } = useI18n();
  return (
    <ScreenPanel title={t('settings.title')} onBack={onBack}>
      <div className="link-list">
        <LinkRow icon="palette" label={t('themes.title')} onClick={onOpenThemes} />
        <LinkRow icon="sliders" label={t('settings.more.config')} onClick={onOpenConfig} />
        <LinkRow icon="info" label={t('settings.more.about')} onClick={onOpenAbout} />
        <LinkRow icon="trash" label={t('settings.more.uninstall')} onClick={onOpenUninstall} danger />
      </div>
    </ScreenPanel>
  );
}
