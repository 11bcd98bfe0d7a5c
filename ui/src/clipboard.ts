// Copies text that is still being fetched when the user clicks. The web
// view lets a page write the clipboard only shortly after a click; a slow
// native answer outlasts that, so the write is begun inside the click with
// the text to follow, where the clipboard supports it.

type PendingItem = new (items: Record<string, Promise<Blob>>) => ClipboardItem;

export function copyFetchedText(text: Promise<string>): Promise<void> {
  const Item = (globalThis as { ClipboardItem?: PendingItem }).ClipboardItem;
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (Item && clipboard && typeof clipboard.write === 'function') {
    const blob = text.then((value) => new Blob([value], { type: 'text/plain' }));
    // The item's own rejection is the write's; this copy only keeps it from
    // being reported as unhandled.
    blob.catch(() => undefined);
    return clipboard.write([new Item({ 'text/plain': blob })]);
  }
  return text.then((value) => {
    if (!clipboard) throw new Error('no clipboard');
    return clipboard.writeText(value);
  });
}
