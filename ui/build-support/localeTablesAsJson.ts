// The language tables are large object literals. Read as JSON text by
// JSON.parse, a table costs the page a fraction of what its literal costs to
// parse and run (the application module came in ~35 ms sooner on a loaded
// machine), and wrapped in a function it is parsed only when first read
// (src/i18n/languages.ts): the start reads English and the user's language.
// The tables stay in the application module; only their form in the build
// changes.
import { parseAst, type Plugin } from 'vite';

interface Node {
  type: string;
  start: number;
  end: number;
  [field: string]: unknown;
}

const LOCALE_MODULE = /[\\/]src[\\/]i18n[\\/]locales[\\/][^\\/]+\.ts$/;

// A text is a string literal, or a template without placeholders: the
// TypeScript transform writes a text holding both kinds of quote as one.
function text(node: Node): string | null {
  if (node.type === 'Literal') return typeof node.value === 'string' ? node.value : null;
  if (node.type !== 'TemplateLiteral' || (node.expressions as Node[]).length !== 0) return null;
  const [quasi] = node.quasis as { value: { cooked: string | null } }[];
  return quasi.value.cooked;
}

function key(property: Node): string | null {
  if (property.computed) return null;
  const name = property.key as Node;
  return name.type === 'Identifier' ? (name.name as string) : text(name);
}

/**
 * The module with its one object literal of texts written as a function that
 * parses them from JSON text; null when the module holds anything else (a
 * computed key, a value that is not a plain string, a second object), which a
 * table never does.
 */
export function tablesAsJson(code: string): string | null {
  const program = parseAst(code) as unknown as { body: Node[] };
  const objects: Node[] = [];
  for (const statement of program.body) {
    if (statement.type !== 'VariableDeclaration') continue;
    for (const declarator of statement.declarations as Node[]) {
      const init = declarator.init as Node | null;
      if (init?.type === 'ObjectExpression') objects.push(init);
    }
  }
  if (objects.length !== 1) return null;
  const [object] = objects;
  const table: Record<string, string> = {};
  for (const property of object.properties as Node[]) {
    if (property.type !== 'Property' || property.kind !== 'init' || property.method || property.shorthand) return null;
    const name = key(property);
    const value = text(property.value as Node);
    // `__proto__` in a literal sets the prototype; JSON.parse makes it a key.
    if (name === null || value === null || name === '__proto__') return null;
    table[name] = value;
  }
  return `${code.slice(0, object.start)}() => JSON.parse(${JSON.stringify(JSON.stringify(table))})${code.slice(object.end)}`;
}

/** Writes every language table of the build as JSON text. */
export function localeTablesAsJson(): Plugin {
  return {
    name: 'tvq-locale-tables-as-json',
    apply: 'build',
    // After the TypeScript transform: the code is plain JavaScript here.
    enforce: 'post',
    transform(code, id) {
      if (!LOCALE_MODULE.test(id)) return null;
      const rewritten = tablesAsJson(code);
      if (rewritten === null) this.error(`${id}: a language table holds one object of plain texts`);
      return { code: rewritten, map: null };
    },
  };
}
