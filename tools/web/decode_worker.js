// The page's decoder thread: the WebAssembly module (defined just before
// this script as R42Decoder) judges and decodes one file at a time, so the
// page stays responsive however large a picture is.
//
// Messages from the page:
//   {type: 'inspect', id, bytes}  the whole file; answered with 'facts'.
//                                 A picture that passes is kept in the
//                                 module's memory until the page says:
//   {type: 'decode', id}          answered with 'pixels' (RGBA bytes), or
//   {type: 'drop', id}            when the page will not draw it after all.
'use strict';

const decoderReady = R42Decoder();
// Picture id -> {ptr, size}: a judged file, in the module's memory.
const keptFiles = new Map();
// The int32 facts r42web_inspect writes, and where each is.
const kFactCount = 6;
const kFactCommentOffset = 3;
const kFactCommentLength = 4;
// Besides the module's own results: memory could not be had.
const kNoMemory = 100;

function inspect(m, id, bytes) {
  const size = bytes.byteLength;
  const ptr = m._malloc(Math.max(size, 1));
  if (ptr === 0) return {type: 'facts', id, result: kNoMemory, facts: [], comment: null};
  m.HEAPU8.set(new Uint8Array(bytes), ptr);
  const factsPtr = m._malloc(4 * kFactCount);
  if (factsPtr === 0) {
    m._free(ptr);
    return {type: 'facts', id, result: kNoMemory, facts: [], comment: null};
  }
  const result = m._r42web_inspect(ptr, size, factsPtr);
  // Read through HEAPU8 after the call: memory growth replaces the buffer.
  const facts = Array.from(new Int32Array(m.HEAPU8.buffer, factsPtr, kFactCount));
  m._free(factsPtr);
  let comment = null;
  if (result === 0) {
    const at = ptr + facts[kFactCommentOffset];
    comment = m.HEAPU8.slice(at, at + facts[kFactCommentLength]);
    keptFiles.set(id, {ptr, size});
  } else {
    m._free(ptr);
  }
  return {type: 'facts', id, result, facts, comment};
}

function decode(m, id, width, height) {
  const kept = keptFiles.get(id);
  keptFiles.delete(id);
  if (kept === undefined) return {type: 'pixels', id, result: kNoMemory, rgba: null};
  try {
    const rgbaSize = width * height * 4;
    const rgbaPtr = m._malloc(Math.max(rgbaSize, 1));
    if (rgbaPtr === 0) return {type: 'pixels', id, result: kNoMemory, rgba: null};
    try {
      const result = m._r42web_decode_rgba(kept.ptr, kept.size, rgbaPtr, rgbaSize);
      if (result !== 0) return {type: 'pixels', id, result, rgba: null};
      // A copy the page can own; the module's memory is reused at once.
      const rgba = m.HEAPU8.slice(rgbaPtr, rgbaPtr + rgbaSize);
      return {type: 'pixels', id, result: 0, rgba: rgba.buffer};
    } finally {
      m._free(rgbaPtr);
    }
  } catch (error) {
    // The copy out of the module can fail for want of memory.
    return {type: 'pixels', id, result: kNoMemory, rgba: null};
  } finally {
    m._free(kept.ptr);
  }
}

onmessage = async (event) => {
  const m = await decoderReady;
  const message = event.data;
  if (message.type === 'inspect') {
    postMessage(inspect(m, message.id, message.bytes));
  } else if (message.type === 'decode') {
    const answer = decode(m, message.id, message.width, message.height);
    postMessage(answer, answer.rgba ? [answer.rgba] : []);
  } else if (message.type === 'drop') {
    const kept = keptFiles.get(message.id);
    keptFiles.delete(message.id);
    if (kept !== undefined) m._free(kept.ptr);
  }
};
