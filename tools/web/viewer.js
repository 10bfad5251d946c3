// The page: files in, one section per picture out. Decoding and drawing
// happen in a worker (decode_worker.js, with the module); this script hands
// it files, shows the bitmaps it sends back and writes text. Text from a
// file is only ever set as textContent, never parsed as HTML.
'use strict';
(() => {
  // The most pixels any of our viewers draws (16384 x 16384): one run in
  // the pixel data stands for 255 pixels, so a small file can ask for
  // gigabytes. The module refuses more before taking any pixel memory.
  const kMaxPixels = 2 ** 28;
  // The module's answers (viewer_module.cpp), and the worker's own.
  const kOk = 0, kNotR42 = 1, kTruncated = 2, kImpossible = 3, kTooLarge = 4;
  const kNoMemory = 100, kNoCanvas = 101, kNoOffscreenCanvas = 102;
  // Which field was impossible, by the format code's numbering.
  const kImpossibleReasons = [
    'a field is impossible',
    'its palette size is negative',
    'its width or height is impossible',
    'its pixel data length is negative',
    'its pixel data is too short for its size',
  ];
  const kFactWidth = 0, kFactHeight = 1, kFactPalette = 2, kFactImpossible = 5;
  const kZooms = [1, 2, 4, 8, 16];
  // Integer zooms are offered while the enlarged picture stays this wide.
  const kMaxZoomedSide = 4096;
  // A small picture opens enlarged by the largest zoom that keeps it within
  // this many pixels a side, so a 1 x 1 picture is not a lost dot.
  const kSmallSide = 256;

  const input = document.getElementById('files');
  const problems = document.getElementById('problems');
  const pictures = document.getElementById('pictures');
  const status = document.getElementById('status');

  const workerUrl = URL.createObjectURL(new Blob(
      [document.getElementById('worker-code').textContent], {type: 'text/javascript'}));
  const worker = new Worker(workerUrl);

  // Picture id -> {name, width, height, section, canvas}, while it is being read.
  const pending = new Map();
  let nextId = 1;
  let shown = 0, refused = 0;

  const grouped = (n) => n.toLocaleString('en-US');

  function updateStatus() {
    const parts = [];
    if (pending.size > 0) parts.push(`Reading ${pending.size} file${pending.size === 1 ? '' : 's'}\u2026`);
    parts.push(`${shown} picture${shown === 1 ? '' : 's'} shown`);
    if (refused > 0) parts.push(`${refused} file${refused === 1 ? '' : 's'} could not be shown`);
    status.textContent = parts.join('; ') + '.';
    document.body.dataset.pending = String(pending.size);
  }

  function refuse(name, reason) {
    const line = document.createElement('li');
    line.textContent = `${name}: ${reason}`;
    line.dataset.file = name;
    problems.appendChild(line);
    refused += 1;
  }

  function finish(id) {
    pending.delete(id);
    updateStatus();
  }

  function reasonFor(result, facts, entry) {
    switch (result) {
      case kNotR42: return 'not an R42 picture';
      case kTruncated: return 'cut short: the file ends before the picture does';
      case kImpossible: return 'broken: ' + (kImpossibleReasons[facts[kFactImpossible]] || kImpossibleReasons[0]);
      case kTooLarge:
        return `too large: ${grouped(facts[kFactWidth])} \u00d7 ${grouped(facts[kFactHeight])} pixels, ` +
            `more than the ${grouped(kMaxPixels)} (16384 \u00d7 16384) this viewer draws`;
      case kNoMemory: return 'not enough memory in this browser to read it';
      case kNoOffscreenCanvas: return 'this browser is too old: it cannot draw in the background (OffscreenCanvas)';
      case kNoCanvas:
        return `too large for this browser: it cannot make a canvas of ` +
            `${grouped(entry.width)} \u00d7 ${grouped(entry.height)} pixels`;
      default: return `cannot be read (result ${result})`;
    }
  }

  function commentText(bytes) {
    if (bytes.length === 0) return null;
    try {
      return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    } catch (e) {
      return new TextDecoder('windows-1252').decode(bytes);
    }
  }

  function pngName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + '.png';
  }

  function setZoom(frame, canvas, zoom) {
    frame.classList.toggle('fit', zoom === 'fit');
    canvas.style.width = zoom === 'fit' ? '' : `${canvas.width * zoom}px`;
    canvas.style.height = zoom === 'fit' ? '' : `${canvas.height * zoom}px`;
  }

  function makeSection(entry, colours, comment) {
    const {name, width, height} = entry;
    const section = document.createElement('section');
    section.className = 'picture';
    section.dataset.file = name;
    const heading = document.createElement('h2');
    heading.textContent = name;
    const facts = document.createElement('p');
    facts.className = 'facts';
    facts.textContent = `${grouped(width)} \u00d7 ${grouped(height)} pixels, ` +
        `${grouped(colours)} colour${colours === 1 ? '' : 's'}`;
    const note = document.createElement('p');
    note.className = 'comment';
    const text = commentText(comment);
    note.textContent = text === null ? 'No comment' : `Comment: ${text}`;
    section.append(heading, facts, note);
    if (width === 0 || height === 0) {
      const empty = document.createElement('p');
      empty.textContent = 'The picture has no pixels.';
      section.append(empty);
      return {section, canvas: null};
    }

    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', `${name}, ${width} \u00d7 ${height} pixels`);
    const frame = document.createElement('div');
    frame.className = 'frame fit';
    frame.append(canvas);

    const controls = document.createElement('div');
    controls.className = 'controls';
    const zoomLabel = document.createElement('label');
    zoomLabel.textContent = 'Size ';
    const zoom = document.createElement('select');
    zoom.append(new Option('Fit to window', 'fit'));
    let opening = 'fit';
    for (const z of kZooms) {
      if (z > 1 && Math.max(width, height) * z > kMaxZoomedSide) break;
      zoom.append(new Option(z === 1 ? 'Actual pixels (1:1)' : `${z}\u00d7 (pixel-exact)`, String(z)));
      if (z > 1 && Math.max(width, height) * z <= kSmallSide) opening = z;
    }
    zoom.value = String(opening);
    setZoom(frame, canvas, opening);
    zoom.addEventListener('change', () => {
      setZoom(frame, canvas, zoom.value === 'fit' ? 'fit' : Number(zoom.value));
    });
    zoomLabel.append(zoom);
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'save';
    save.textContent = 'Save as PNG';
    save.setAttribute('aria-label', `Save ${name} as ${pngName(name)}`);
    save.addEventListener('click', () => {
      canvas.toBlob((blob) => {
        if (!blob) return;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = pngName(name);
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      }, 'image/png');
    });
    controls.append(zoomLabel, save);
    section.append(controls, frame);
    return {section, canvas};
  }

  function onFacts(message) {
    const entry = pending.get(message.id);
    const {result, facts} = message;
    if (result !== kOk) {
      refuse(entry.name, reasonFor(result, facts, entry));
      finish(message.id);
      return;
    }
    entry.width = facts[kFactWidth];
    entry.height = facts[kFactHeight];
    Object.assign(entry, makeSection(entry, facts[kFactPalette], message.comment));
  }

  function onPixels(message) {
    const entry = pending.get(message.id);
    if (message.result !== kOk) {
      refuse(entry.name, reasonFor(message.result, [], entry));
      finish(message.id);
      return;
    }
    if (entry.canvas !== null) {
      // The worker's bitmap becomes the canvas's own, without a copy.
      const context = entry.canvas.getContext('bitmaprenderer');
      if (!context) {
        message.bitmap.close();
        refuse(entry.name, reasonFor(kNoCanvas, [], entry));
        finish(message.id);
        return;
      }
      context.transferFromImageBitmap(message.bitmap);
    }
    entry.section.dataset.state = 'shown';
    pictures.append(entry.section);
    shown += 1;
    finish(message.id);
  }

  worker.onmessage = (event) => {
    if (event.data.type === 'facts') onFacts(event.data);
    else if (event.data.type === 'pixels') onPixels(event.data);
  };
  worker.onerror = (event) => {
    status.textContent = `The decoder could not start in this browser (${event.message}).`;
  };

  function open(files) {
    for (const file of files) {
      const id = nextId++;
      pending.set(id, {name: file.name});
      file.arrayBuffer().then(
          (bytes) => worker.postMessage({id, bytes}, [bytes]),
          (error) => {
            refuse(file.name, `cannot be read: ${error.message}`);
            finish(id);
          });
    }
    updateStatus();
  }

  input.addEventListener('change', () => {
    open(Array.from(input.files));
    input.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer && event.dataTransfer.files.length > 0) open(Array.from(event.dataTransfer.files));
  });
  updateStatus();
})();
