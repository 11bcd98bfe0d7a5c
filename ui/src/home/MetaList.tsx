export interface MetaRow {
  label: string;
  value: string;
  /** Shown as the tooltip (a full path). */
  title?: string;
  /** Versions, sizes and paths read left to right in every language. */
  ltr?: boolean;
}

export function MetaList({ rows }: { rows: MetaRow[] }) {
  if (rows.length === 0) return null;
  return (
    <dl className="meta-list home-meta">
      {rows.map((row, i) => (
        <div className="meta-row" data-hero="meta" key={`${row.label}-${i}`}>
          <dt>{row.label}</dt>
          <dd dir={row.ltr ? 'ltr' : undefined} title={row.title}>
            {row.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
