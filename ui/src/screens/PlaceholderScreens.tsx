// Screens whose content comes later: each shows its navigation bar, so every
// route of the frame can be walked.
import { useI18n } from '../i18n/I18nProvider';
import { ScreenPanel } from './ScreenPanel';


export function ThemesScreen({ onBack, pendingSkinId }: { onBack: () => void; pendingSkinId: string | null }) {
  const { t } = useI18n();
  return (
    <ScreenPanel title={t('themes.title')} onBack={onBack}>
      {pendingSkinId && <span hidden data-pending-skin={pendingSkinId} />}
    </ScreenPanel>
  );
}
