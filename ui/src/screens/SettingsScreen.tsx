import { useCallback, useEffect, useState } from 'react';
import { DEFAULT_SETTINGS, errorMessage, managerApi, type AppSettings } from '../managerApi';
import { useI18n } from '../i18n/I18nProvider';
import { LANGUAGES } from '../i18n/languages';
import type { MessageKey } from '../i18n/types';
import { useTheme, type ThemeMode } from '../theme';
import { isWindows } from '../platform';
import { samePath } from '../format';
import { Banner } from '../ui/Banner';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Icon } from '../ui/icons';
import { ScreenPanel } from './ScreenPanel';
import { useSettingsAutosave } from '../settings/useSettingsAutosave';
import { HEALTHY, needsAttention, readHealth, type ConfigHealth } from '../settings/configHealth';
import { Group, LinkRow, RadioList, Row, SwitchRow, Tag, type RadioChoice } from '../settings/SettingsRows';
import { IntervalPanel } from '../settings/IntervalPanel';
import { LanguageDialog } from '../settings/LanguageDialog';
import { RepairConfirmation, RepairPanel, repairKey, type RepairAction } from '../settings/RepairPanel';

export interface SettingsScreenProps {
  onBack: () => void;
  onOpenAbout: () => void;
  onOpenUninstall: () => void;
  onOpenConfig: () => void;
  onOpenThemes: () => void;
}

const blank = (text: string) => text.trim() === '';

export function SettingsScreen({ onBack, onOpenAbout, onOpenUninstall, onOpenConfig, onOpenThemes }: SettingsScreenProps) {
  const { t, lang } = useI18n();
  const theme = useTheme();
  const windows = isWindows();
  const form = useSettingsAutosave(DEFAULT_SETTINGS);
  const { settings, update, setDraft, hydrate, reset } = form;
  const [defaultRoot, setDefaultRoot] = useState(DEFAULT_SETTINGS.installRoot);
  const [autostart, setAutostart] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [validation, setValidation] = useState<MessageKey | null>(null);
  const [languageOpen, setLanguageOpen] = useState(false);
  const [customInterval, setCustomInterval] = useState(false);
  const [repairOpen, setRepairOpen] = useState(false);
  const [health, setHealth] = useState<ConfigHealth>(HEALTHY);
  const [busyRepair, setBusyRepair] = useState<string | null>(null);
  const [notice, setNotice] = useState<MessageKey | null>(null);
  const [confirming, setConfirming] = useState<RepairAction | null>(null);

  const refreshHealth = useCallback(
    () => managerApi.getConfigHealth().then((answer) => setHealth(readHealth(answer))),
    [],
  );

  useEffect(() => {
    let left = false;
    managerApi.getSettings().then(
      (loaded) => !left && hydrate(loaded),
      () => !left && hydrate(DEFAULT_SETTINGS),
    );
    managerApi.getAutostart().then((on) => !left && setAutostart(on === true), () => undefined);
    refreshHealth().catch(() => undefined);
    if (windows) {
      managerApi.winDefaultInstallRoot().then((root) => !left && typeof root === 'string' && setDefaultRoot(root), () => undefined);
    }
    return () => {
      left = true;
    };
  }, [hydrate, refreshHealth, windows]);

  const clearMessages = () => {
    setActionError(null);
    setValidation(null);
  };
  const save = (patch: Partial<AppSettings>) => {
    clearMessages();
    update({ ...settings, ...patch });
  };

  const chooseSource = (source: string) => {
    clearMessages();
    if (source === 'custom' && blank(settings.customUrl)) {
      setDraft({ ...settings, source });
      setValidation('settings.source.customRequired');
    } else {
      update({ ...settings, source });
    }
  };
  const leaveCustomUrl = (text: string) => {
    setActionError(null);
    update(blank(text) ? { ...settings, source: 'auto', customUrl: '' } : { ...settings, customUrl: text });
  };
  const chooseProxy = (proxyMode: AppSettings['proxyMode']) => {
    clearMessages();
    if (proxyMode === 'custom' && blank(settings.customProxyUrl)) {
      setDraft({ ...settings, proxyMode });
      setValidation('settings.network.proxyRequired');
    } else {
      update({ ...settings, proxyMode });
    }
  };
  const leaveProxyUrl = (text: string) => {
    setActionError(null);
    update(blank(text) ? { ...settings, proxyMode: 'system', customProxyUrl: '' } : { ...settings, customProxyUrl: text });
  };

  const switchAutostart = (enabled: boolean) => {
    const before = autostart;
    setAutostart(enabled);
    managerApi.setAutostart(enabled).catch(() => setAutostart(before));
  };

  const pickInstallRoot = async () => {
    setActionError(null);
    try {
      const path = await managerApi.winPickInstallDir();
      if (!path) return;
      reset(await managerApi.winSetInstallRoot(path));
    } catch (failure) {
      setActionError(errorMessage(failure));
    }
  };
  const resetInstallRoot = async () => {
    setActionError(null);
    try {
      reset(await managerApi.winResetInstallRoot());
    } catch (failure) {
      setActionError(errorMessage(failure));
    }
  };

  const runRepair = async (action: RepairAction) => {
    setConfirming(null);
    setNotice(null);
    setActionError(null);
    setBusyRepair(repairKey(action));
    try {
      const answered =
        action.kind === 'restore' ? await managerApi.restoreConfigBackup(action.which) : await managerApi.resetConfig(action.which);
      setHealth(readHealth(answered));
      setHealth(readHealth(await managerApi.getConfigHealth()));
      try {
        reset(await managerApi.getSettings());
      } catch {
        // The form keeps what it shows.
      }
      setNotice('settings.health.verified');
    } catch (failure) {
      setActionError(errorMessage(failure));
      await refreshHealth().catch(() => undefined);
    } finally {
      setBusyRepair(null);
    }
  };

  const sourceChoices: RadioChoice<string>[] = [
    { value: 'auto', title: t('settings.source.auto'), description: t('settings.source.autoDesc'), tag: <Tag tone="accent">{t('settings.source.recommended')}</Tag> },
    { value: 'mirror', title: t('settings.source.mirror'), description: t('settings.source.mirrorDesc') },
    ...(windows ? [] : [{ value: 'official', title: t('settings.source.official'), description: t('settings.source.officialDesc') }]),
    { value: 'custom', title: t('settings.source.custom') },
  ];
  const defaultRootChosen = samePath(settings.installRoot, defaultRoot);
  const methodChoices: RadioChoice<string>[] = [
    { value: 'msix', title: t('settings.windows.msix'), description: t('settings.windows.msixDesc'), tag: <Tag tone="accent">{t('settings.source.recommended')}</Tag> },
    {
      value: 'portable',
      title: t('settings.windows.portable'),
      description: t(defaultRootChosen ? 'settings.windows.portableDescDefault' : 'settings.windows.portableDescCustom'),
    },
  ];
  const attention = needsAttention(health);
  const errorText = actionError ?? (form.error !== null ? `${t('settings.saveError')}: ${form.error}` : validation ? t(validation) : null);
  const currentLanguage = LANGUAGES.find((l) => l.code === lang)?.native ?? lang;

  return (
    <ScreenPanel
      title={t('settings.title')}
      onBack={onBack}
      bodyClassName="settings-body"
      inert={!form.hydrated || languageOpen || confirming !== null}
      overlay={
        <>
          <LanguageDialog open={languageOpen} onClose={() => setLanguageOpen(false)} />
          <RepairConfirmation action={confirming} onCancel={() => setConfirming(null)} onConfirm={(action) => void runRepair(action)} />
        </>
      }
    >
      <div className="settings-banners">
        {!form.hydrated && <Banner tone="info">{t('settings.loading')}</Banner>}
        {form.hydrated && form.status === 'saving' && <Banner tone="info">{t('settings.saving')}</Banner>}
        {errorText !== null && (
          <Banner
            tone="err"
            action={
              actionError === null && form.error !== null ? (
                <button type="button" className="btn sm" onClick={form.retry}>
                  {t('settings.retry')}
                </button>
              ) : undefined
            }
          >
            {errorText}
          </Banner>
        )}
        {attention && (
          <Banner tone="info" className="banner--warn" icon={<Icon name="alert" />}>
            {t('settings.health.banner')}
          </Banner>
        )}
        {notice !== null && <Banner tone="ok">{t(notice)}</Banner>}
      </div>

      <Group title={t('settings.source.header')}>
        <RadioList label={t('settings.source.header')} choices={sourceChoices} value={settings.source} onChoose={chooseSource} />
        {settings.source === 'custom' && (
          <div className="settings-field">
            <input
              type="url"
              className="text-field"
              placeholder={t('settings.source.customPlaceholder')}
              aria-label={t('settings.source.custom')}
              aria-invalid={validation === 'settings.source.customRequired' && blank(settings.customUrl)}
              value={settings.customUrl}
              onChange={(event) => {
                setDraft({ ...settings, customUrl: event.currentTarget.value });
                setValidation(null);
              }}
              onBlur={(event) => leaveCustomUrl(event.currentTarget.value)}
            />
            {blank(settings.customUrl) && <div className="field-hint">{t('settings.source.customRequired')}</div>}
          </div>
        )}
      </Group>

      {windows && (
        <Group title={t('settings.windows.header')}>
          <RadioList
            label={t('settings.windows.header')}
            choices={methodChoices}
            value={settings.windowsInstallMode}
            onChoose={(mode) => save({ windowsInstallMode: mode })}
          />
          {settings.windowsInstallMode === 'portable' && (
            <Row
              className="install-root-row"
              title={t('settings.windows.installRoot')}
              tag={<Tag>{t(defaultRootChosen ? 'settings.windows.installRootDefault' : 'settings.windows.installRootCustom')}</Tag>}
              description={t('settings.windows.installRootDesc')}
            >
              <div className="install-root-actions">
                <button type="button" className="btn sm path install-root-path" onClick={() => void pickInstallRoot()}>
                  <Icon name="folder" />
                  <span>{settings.installRoot}</span>
                </button>
                <button type="button" className="btn sm ghost" disabled={defaultRootChosen} onClick={() => void resetInstallRoot()}>
                  {t('settings.windows.installRootReset')}
                </button>
              </div>
            </Row>
          )}
        </Group>
      )}

      <Group title={t('settings.updateReminder.header')}>
        {settings.skippedCodexUpdate ? (
          <Row
            title={t('settings.updateReminder.skippedVersion')}
            description={t('settings.updateReminder.quiet')}
            tag={<span className="version tag tag--neutral">{settings.skippedCodexUpdate.version}</span>}
          >
            <button type="button" className="btn sm" onClick={() => save({ skippedCodexUpdate: null })}>
              {t('settings.updateReminder.restore')}
            </button>
          </Row>
        ) : (
          <Row title={<span className="muted">{t('settings.updateReminder.none')}</span>} />
        )}
      </Group>

      <Group title={t('settings.general.header')}>
        <SwitchRow title={t('settings.general.checkOnStartup')} checked={settings.checkOnStartup} onChange={(on) => save({ checkOnStartup: on })} />
        <SwitchRow
          title={t('settings.general.periodicCheck')}
          description={t('settings.general.periodicCheckNote')}
          checked={settings.periodicCheck}
          onChange={(on) => save({ autoCheck: on, periodicCheck: on })}
        />
        {settings.periodicCheck && (
          <IntervalPanel
            interval={settings.periodicCheckIntervalSeconds}
            customMode={customInterval}
            onCustomMode={setCustomInterval}
            onSave={(seconds) => save({ periodicCheckIntervalSeconds: seconds })}
          />
        )}
        <SwitchRow title={t('settings.general.askBefore')} checked={settings.askBefore} onChange={(on) => save({ askBefore: on })} />
        <SwitchRow
          title={t('settings.general.disableCodexSelfUpdates')}
          checked={settings.disableCodexSelfUpdates}
          onChange={(on) => save({ disableCodexSelfUpdates: on })}
        />
        <SwitchRow title={t('settings.general.autostart')} description={t('settings.general.autostartNote')} checked={autostart} onChange={switchAutostart} />
        <SwitchRow title={t('settings.general.confirmClose')} checked={settings.confirmClose} onChange={(on) => save({ confirmClose: on })} />
      </Group>

      <Group title={t('settings.appearance.header')}>
        <Row title={t('settings.appearance.theme')} className="settings-row--stacked">
          <SegmentedControl<ThemeMode>
            label={t('settings.appearance.theme')}
            value={theme.mode}
            onChange={theme.setMode}
            options={[
              { value: 'system', label: t('settings.appearance.system') },
              { value: 'light', label: t('settings.appearance.light') },
              { value: 'dark', label: t('settings.appearance.dark') },
            ]}
          />
        </Row>
        <LinkRow icon="globe" title={t('settings.appearance.language')} tag={<span className="row-value">{currentLanguage}</span>} onClick={() => setLanguageOpen(true)} />
        <LinkRow icon="palette" title={t('themes.title')} description={t('themes.settingsSub')} onClick={onOpenThemes} />
      </Group>

      <Group title={t('settings.network.header')}>
        <Row
          title={t('settings.network.proxy')}
          description={settings.proxyMode === 'system' ? t('settings.network.proxySystemDesc') : undefined}
          className="settings-row--stacked"
        >
          <SegmentedControl<AppSettings['proxyMode']>
            label={t('settings.network.proxy')}
            value={settings.proxyMode}
            onChange={chooseProxy}
            options={[
              { value: 'system', label: t('settings.network.proxySystem') },
              { value: 'direct', label: t('settings.network.proxyDirect') },
              { value: 'custom', label: t('settings.network.proxyCustom') },
            ]}
          />
        </Row>
        {settings.proxyMode === 'custom' && (
          <div className="settings-field">
            <input
              type="url"
              className="text-field"
              placeholder={t('settings.network.proxyPlaceholder')}
              aria-label={t('settings.network.proxyCustom')}
              aria-invalid={validation === 'settings.network.proxyRequired' && blank(settings.customProxyUrl)}
              value={settings.customProxyUrl}
              onChange={(event) => {
                setDraft({ ...settings, customProxyUrl: event.currentTarget.value });
                setValidation(null);
              }}
              onBlur={(event) => leaveProxyUrl(event.currentTarget.value)}
            />
            {blank(settings.customProxyUrl) && <div className="field-hint">{t('settings.network.proxyRequired')}</div>}
          </div>
        )}
      </Group>

      <Group title={t('settings.more.header')}>
        <LinkRow
          icon="shield"
          title={t('settings.health.header')}
          description={t('settings.health.description')}
          tag={<Tag tone={attention ? 'attention' : 'ok'}>{t(attention ? 'settings.health.needsAttention' : 'settings.health.ok')}</Tag>}
          expanded={repairOpen}
          onClick={() => setRepairOpen((open) => !open)}
        />
        {repairOpen && <RepairPanel health={health} busy={busyRepair} onAsk={setConfirming} />}
        <LinkRow icon="sliders" title={t('settings.more.config')} description={<span className="path">~/.codex/config.toml</span>} onClick={onOpenConfig} />
        <LinkRow icon="info" title={t('settings.more.about')} onClick={onOpenAbout} />
        <LinkRow icon="trash" title={t('settings.more.uninstall')} onClick={onOpenUninstall} danger />
      </Group>
    </ScreenPanel>
  );
}
