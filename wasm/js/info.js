// What the loaded engine is: its version text and which build runs.

import { loadedEngine } from './module.js';

/** The loaded engine's version text and whether its SIMD build runs (what init() resolved to). */
export function engineInfo() {
  const engine = loadedEngine();
  return { version: engine.version, simd: engine.simd };
}
