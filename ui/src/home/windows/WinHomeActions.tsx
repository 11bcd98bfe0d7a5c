// The action buttons of the Windows home, per state.
import { useI18n } from '../../i18n/I18nProvider';
import { Icon } from '../../ui/icons';
import { LaunchButton } from '../LaunchButton';
import type { HomeState } from '../homeTypes';

export interface WinHomeActionsProps {
  state: HomeState;
  checking: boolean;
  /** A recovery marker is held. */
  markerHeld: boolean;
  installedKnown: boolean;
  busy: boolean;
  launching: boolean;
  running: boolean;
  onLaunch: () => void;
  onCheck: () => void;
  onMarkerCheck: () => void;
  onUpdate: () => void;
  onInstall: () => void;
  onStartManaging: () => void;
}

export function WinHomeActions(props: WinHomeActionsProps) {
  const { t } = useI18n();
  const { state, checking, markerHeld, installedKnown, busy } = props;
  const launch = (look: 'primary' | 'ghost') => (
    <LaunchButton look={look} launching={props.launching} running={props.running} disabled={busy} onLaunch={props.onLaunch} />
  );
  const check = (className: string, onClick = props.onCheck) => (
    <button type="button" className={`btn ${className}`} data-action="check" disabled={busy} onClick={onClick}>
      {className.includes('primary') && <Icon name="refresh" />}
      {t('home.recheck')}
    </button>
  );

  let buttons = null;
  if (checking) {
    buttons = (
      <>
        {launch('primary')}
        <button type="button" className="btn ghost" disabled>
          <Icon name="loader" className="is-spinning" />
          {t('home.checking')}
        </button>
      </>
    );
  } else if (state === 'external') {
    buttons = (
      <>
        <button type="button" className="btn primary big" data-action="adopt" disabled={busy} onClick={props.onStartManaging}>
          <Icon name="shield" />
          {t('home.external.cta')}
        </button>
        {launch('ghost')}
      </>
    );
  } else if (markerHeld && state !== 'loading') {
    buttons = check('primary big', props.onMarkerCheck);
  } else if (state === 'update') {
    buttons = (
      <>
        {check('ghost big')}
        <button type="button" className="btn primary big" data-action="update" disabled={busy} onClick={props.onUpdate}>
          <Icon name="download" />
          {t('home.update.cta')}
        </button>
      </>
    );
  } else if (state === 'idle' || state === 'uptodate' || (state === 'error' && installedKnown)) {
    buttons = (
      <>
        {launch('primary')}
        {check('ghost')}
      </>
    );
  } else if (state === 'none') {
    buttons = (
      <button type="button" className="btn primary big" data-action="install" disabled={busy} onClick={props.onInstall}>
        <Icon name="download" />
        {t('home.none.cta')}
      </button>
    );
  } else if (state === 'error') {
    buttons = check('primary big');
  }
  if (!buttons) return null;
  return (
    <div className="home-actions" data-hero="actions">
      {buttons}
    </div>
  );
}
