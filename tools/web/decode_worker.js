// The page's decoder thread: the WebAssembly module (defined just before
// this script as R42Decoder) judges and decodes one file at a time and
// draws it into a canvas of its own, so the page never waits on a large
// picture; the page only receives the finished bitmap.
//
// The page sends {id, bytes} (the whole file) and gets, in order:
//   {type: 'facts', id, result, facts, comment}  what the file is
//   {type: 'pixels', id, result, bitmap}         for a picture that passed:
//                                                its ImageBitmap (null when
//                                                it has no pixels)
'use strict';

const decoderReady = R42Decoder();
// The int32 facts r42web_inspect writes, and where each is.
const kFactCount = 6;
const kFactWidth = 0;
const kFactHeight = 1;
const kFactCommentOffset = 3;
const kFactCommentLength = 4;
// Besides the module's own results: memory could not be had, and the
// browser would not make a canvas of the picture's size.
const kNoMemory = 100;
const kNoCanvas = 101;
const kNoOffscreenCanvas = 102;

// The file's facts; on success its bytes stay in the module's memory at
// `ptr` for decode(), which frees them.
function inspect(m, bytes) {
  const size = bytes.byteLength;
  const ptr = m._malloc(Math.max(size, 1));
  const factsPtr = m._malloc(4 * kFactCount);
  if (ptr === 0 || factsPtr === 0) {
    m._free(ptr);
    m._free(factsPtr);
    return {result: kNoMemory, facts: [], comment: null, ptr: 0, size};
  }
  m.HEAPU8.set(new Uint8Array(bytes), ptr);
  const result = m._r42web_inspect(ptr, size, factsPtr);
  // Read through HEAPU8 after the call: memory growth replaces the buffer.
  const facts = Array.from(new Int32Array(m.HEAPU8.buffer, factsPtr, kFactCount));
  m._free(factsPtr);
  let comment = null;
  if (result === 0) {
    const at = ptr + facts[kFactCommentOffset];
    comment = m.HEAPU8.slice(at, at + facts[kFactCommentLength]);
  } else {
    m._free(ptr);
  }
  return {result, facts, comment, ptr: result === 0 ? ptr : 0, size};
}

// The picture drawn into a canvas of its size, as a bitmap the page can
// show without another copy.
function decode(m, ptr, size, width, height) {
  if (width === 0 || height === 0) return {result: 0, bitmap: null};
  const rgbaSize = width * height * 4;
  const rgbaPtr = m._malloc(rgbaSize);
  if (rgbaPtr === 0) return {result: kNoMemory, bitmap: null};
  try {
    const result = m._r42web_decode_rgba(ptr, size, rgbaPtr, rgbaSize);
    if (result !== 0) return {result, bitmap: null};
    if (typeof OffscreenCanvas === 'undefined') return {result: kNoOffscreenCanvas, bitmap: null};
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    if (!context) return {result: kNoCanvas, bitmap: null};
    const rgba = new Uint8ClampedArray(m.HEAPU8.buffer, rgbaPtr, rgbaSize);
    context.putImageData(new ImageData(rgba, width, height), 0, 0);
    // Beyond the browser's own limits a canvas silently draws nothing;
    // every pixel of the picture is opaque.
    if (context.getImageData(width - 1, height - 1, 1, 1).data[3] !== 255) {
      return {result: kNoCanvas, bitmap: null};
    }
    return {result: 0, bitmap: canvas.transferToImageBitmap()};
  } catch (error) {
    // A canvas or bitmap this large can fail for want of memory.
    return {result: kNoMemory, bitmap: null};
  } finally {
    m._free(rgbaPtr);
  }
}

onmessage = async (event) => {
  const m = await decoderReady;
  const {id, bytes} = event.data;
  const file = inspect(m, bytes);
  postMessage({type: 'facts', id, result: file.result, facts: file.facts, comment: file.comment});
  if (file.result !== 0) return;
  let picture;
  try {
    picture = decode(m, file.ptr, file.size, file.facts[kFactWidth], file.facts[kFactHeight]);
  } finally {
    m._free(file.ptr);
  }
  postMessage({type: 'pixels', id, result: picture.result, bitmap: picture.bitmap},
      picture.bitmap ? [picture.bitmap] : []);
};
