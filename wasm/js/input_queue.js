// Compressed input waiting in JavaScript memory, oldest first, until the staging area in module
// memory has room. Pushing and taking N bytes in any pieces costs O(N): small pieces are packed
// into shared blocks (a byte at a time makes no array per byte), and taken blocks are passed by
// a moving head instead of being shifted out of the list.

const BLOCK = 64 * 1024;

export class InputQueue {
  #blocks = []; // { bytes, start, end }: bytes[start, end) waits
  #head = 0; // blocks before it are used up
  #length = 0;

  /** Bytes waiting. */
  get length() {
    return this.#length;
  }

  /** Copies bytes in after what waits; the caller may reuse its buffer at once. */
  push(bytes) {
    if (bytes.length === 0) return;
    const last = this.#blocks.length > this.#head ? this.#blocks[this.#blocks.length - 1] : null;
    let from = 0;
    if (last !== null && last.end < last.bytes.length) {
      from = Math.min(bytes.length, last.bytes.length - last.end);
      last.bytes.set(bytes.subarray(0, from), last.end);
      last.end += from;
    }
    if (from < bytes.length) {
      const rest = bytes.subarray(from);
      const block = new Uint8Array(Math.max(BLOCK, rest.length));
      block.set(rest);
      this.#blocks.push({ bytes: block, start: 0, end: rest.length });
    }
    this.#length += bytes.length;
  }

  /** The first byte at or after `offset` waiting, or -1. */
  peek(offset) {
    for (let i = this.#head; i < this.#blocks.length; i += 1) {
      const { bytes, start, end } = this.#blocks[i];
      if (offset < end - start) return bytes[start + offset];
      offset -= end - start;
    }
    return -1;
  }

  /** Moves up to `room` bytes from the front into target at `at`; returns how many. */
  takeInto(target, at, room) {
    let moved = 0;
    while (moved < room && this.#head < this.#blocks.length) {
      const block = this.#blocks[this.#head];
      const n = Math.min(room - moved, block.end - block.start);
      target.set(block.bytes.subarray(block.start, block.start + n), at + moved);
      block.start += n;
      moved += n;
      if (block.start === block.end) this.#blocks[this.#head++] = null;
    }
    // The list is compacted once half of it is used up: O(1) per block taken.
    if (this.#head > 32 && this.#head * 2 > this.#blocks.length) {
      this.#blocks = this.#blocks.slice(this.#head);
      this.#head = 0;
    }
    this.#length -= moved;
    return moved;
  }

  clear() {
    this.#blocks = [];
    this.#head = 0;
    this.#length = 0;
  }
}
