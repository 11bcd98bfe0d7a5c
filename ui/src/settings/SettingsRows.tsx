import { useId, type ReactNode } from 'react';
import { moveChoiceByArrow } from '../ui/arrowKeys';
import { Switch } from '../ui/Switch';
import { Icon, type IconName } from '../ui/icons';

export function Group({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-group" aria-labelledby={id}>
      <h2 className="settings-group-title" id={id}>
        {title}
      </h2>
      <div className="settings-card">{children}</div>
    </section>
  );
}

export function Tag({ children, tone = 'neutral' }: { children: ReactNode; tone?: 'neutral' | 'accent' | 'attention' | 'ok' }) {
  return <span className={`tag tag--${tone}`}>{children}</span>;
}

export function Row({ title, description, tag, children, className }: {
  title: ReactNode;
  description?: ReactNode;
  tag?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={`settings-row${className ? ` ${className}` : ''}`}>
      <div className="settings-row-text">
        <div className="settings-row-title">
          {title}
          {tag}
        </div>
        {description && <div className="settings-row-desc">{description}</div>}
      </div>
      {children}
    </div>
  );
}

export function SwitchRow({ title, description, checked, onChange }: {
  title: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <Row title={<span id={id}>{title}</span>} description={description}>
      <Switch checked={checked} onChange={onChange} labelledBy={id} />
    </Row>
  );
}

/** A row that opens something: a screen, a dialog or a panel. */
export function LinkRow({ icon, title, description, tag, onClick, danger = false, expanded }: {
  icon: IconName;
  title: string;
  description?: ReactNode;
  tag?: ReactNode;
  onClick: () => void;
  danger?: boolean;
  expanded?: boolean;
}) {
  return (
    <button type="button" className={`settings-row settings-link${danger ? ' is-danger' : ''}`} aria-expanded={expanded} onClick={onClick}>
      <Icon name={icon} />
      <span className="settings-row-text">
        <span className="settings-row-title">
          {title}
          {tag}
        </span>
        {description && <span className="settings-row-desc">{description}</span>}
      </span>
      <Icon name="chevron" className={expanded ? 'is-open' : undefined} />
    </button>
  );
}

export interface RadioChoice<T extends string> {
  value: T;
  title: string;
  description?: string;
  tag?: ReactNode;
}

/** Radio rows: the arrow keys move the choice, and so save it. */
export function RadioList<T extends string>({ label, choices, value, onChoose }: {
  label: string;
  choices: readonly RadioChoice<T>[];
  value: T;
  onChoose: (value: T) => void;
}) {
  const selected = choices.findIndex((c) => c.value === value);
  return (
    <div role="radiogroup" aria-label={label} className="radio-list">
      {choices.map((choice, index) => {
        const checked = index === selected;
        return (
          <button
            key={choice.value}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (selected < 0 && index === 0) ? 0 : -1}
            className={`settings-row radio-row${checked ? ' is-checked' : ''}`}
            data-choice={choice.value}
            onClick={() => onChoose(choice.value)}
            onKeyDown={(event) => moveChoiceByArrow(event, index, choices.length, (next) => onChoose(choices[next].value))}
          >
            <span className="radio-mark" aria-hidden="true" />
            <span className="settings-row-text">
              <span className="settings-row-title">
                {choice.title}
                {choice.tag}
              </span>
              {choice.description && <span className="settings-row-desc">{choice.description}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}
