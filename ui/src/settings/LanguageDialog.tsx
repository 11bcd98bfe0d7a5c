import { useId } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { LANGUAGES } from '../i18n/languages';
import { Sheet } from '../ui/Sheet';

/** The eleven languages by their own names; choosing one closes the dialog and switches. */
export function LanguageDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { lang, setLang, t } = useI18n();
  const titleId = useId();
  const name = useId();
  return (
    <Sheet open={open} onDismiss={onClose} labelledBy={titleId} centeredInExpanded>
      <div className="language-dialog">
        <h2 id={titleId}>{t('settings.appearance.language')}</h2>
        <div role="radiogroup" aria-labelledby={titleId} className="language-list">
          {LANGUAGES.map((language) => (
            // The row follows the page's direction, so every radio sits on the same side; each name keeps its own.
            <label key={language.code} className={`language-option${language.code === lang ? ' is-checked' : ''}`}>
              <input
                type="radio"
                name={name}
                value={language.code}
                checked={language.code === lang}
                onChange={() => {
                  onClose();
                  setLang(language.code);
                }}
                onClick={() => {
                  if (language.code === lang) onClose();
                }}
              />
              <span lang={language.code} dir={language.dir}>
                {language.native}
              </span>
            </label>
          ))}
        </div>
      </div>
    </Sheet>
  );
}
