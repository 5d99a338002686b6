// The byte arguments every call takes, checked once: the caller's views, ArrayBuffers and views
// of module memory, which the next allocation in the module may end.

/** Any view or ArrayBuffer as a Uint8Array over the same bytes, without copying. */
export function asBytes(data, what = 'input') {
  let bytes;
  if (data instanceof Uint8Array) bytes = data;
  else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
  else throw new TypeError(`orvzlib: ${what} must be a Uint8Array, an ArrayBuffer view or an ArrayBuffer`);
  if (bytes.length === 0 && isDetached(bytes.buffer)) {
    throw new TypeError(`orvzlib: ${what} is a view whose memory has ended (a view of module memory ` +
      'ends at the next call into orvzlib: copy it with slice() before then)');
  }
  return bytes;
}

// Constructing a view over a detached buffer throws; over an empty live one it does not.
function isDetached(buffer) {
  if (buffer.byteLength !== 0) return false;
  try {
    new Uint8Array(buffer); // eslint-disable-line no-new
    return false;
  } catch {
    return true;
  }
}

/**
 * The bytes, copied when they are a view of module memory: whatever the call does next may grow
 * that memory, and the view would then read as empty.
 */
export function outsideModule(engine, bytes) {
  return bytes.buffer === engine.memory.buffer ? bytes.slice() : bytes;
}

/** A target to write into; module memory is refused, the engine's own areas live there. */
export function asTarget(engine, data) {
  const bytes = asBytes(data, 'target');
  if (bytes.buffer === engine.memory.buffer) {
    throw new TypeError('orvzlib: target must not be a view of module memory');
  }
  return bytes;
}
