import { useId } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { SegmentedControl } from '../ui/SegmentedControl';
import { Tag } from './SettingsRows';
import { INTERVAL_PRESETS, intervalText, intervalWithPart, isPresetInterval, splitInterval, type IntervalPart } from './interval';

const CUSTOM = 'custom';
const FIELDS: readonly { part: IntervalPart; label: string; max: number }[] = [
  { part: 'hours', label: 'settings.general.intervalHours', max: 168 },
  { part: 'minutes', label: 'settings.general.intervalMinutes', max: 59 },
  { part: 'seconds', label: 'settings.general.intervalSeconds', max: 59 },
];

export function IntervalPanel({ interval, customMode, onCustomMode, onSave }: {
  interval: number;
  customMode: boolean;
  onCustomMode: (on: boolean) => void;
  onSave: (seconds: number) => void;
}) {
  const { t } = useI18n();
  const headingId = useId();
  const showFields = customMode || !isPresetInterval(interval);
  const parts = splitInterval(interval);
  const options = [
    ...INTERVAL_PRESETS.map((p) => ({ value: String(p.seconds), label: t(p.label) })),
    { value: CUSTOM, label: t('settings.general.customInterval') },
  ];
  return (
    <div className="interval-panel">
      <div className="settings-row-title" id={headingId}>
        {t('settings.general.checkFrequency')}
        <Tag tone="accent">{t('settings.general.intervalEvery', { interval: intervalText(interval, t) })}</Tag>
      </div>
      <SegmentedControl
        label={t('settings.general.checkFrequency')}
        options={options}
        value={showFields ? CUSTOM : String(interval)}
        onChange={(choice) => {
          if (choice === CUSTOM) {
            onCustomMode(true);
            return;
          }
          onCustomMode(false);
          onSave(Number(choice));
        }}
      />
      {showFields && (
        <div className="interval-fields">
          {FIELDS.map((field) => (
            <label key={field.part} className="interval-field">
              <span>{t(field.label)}</span>
              <input
                type="number"
                inputMode="numeric"
                min={0}
                max={field.max}
                step={1}
                className="mono-field"
                value={parts[field.part]}
                onChange={(event) => onSave(intervalWithPart(interval, field.part, event.currentTarget.value))}
              />
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
