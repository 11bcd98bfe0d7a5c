/** Turns any thrown value into an Error: objects with a non-blank message keep it. */
export function toError(value: unknown, fallback: string): Error {
  if (value instanceof Error) return value;
  if (value !== null && typeof value === 'object') {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return new Error(message);
  }
  if (value === undefined || value === null) return new Error(fallback);
  const text = String(value);
  return new Error(text === '' ? fallback : text);
}

export function rejectionText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return String(value);
}

/** The message a rejection carries, or an empty text when it carries none. */
export function rejectionMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}
