// Decodes one SILK voice note (the messaging app's form: 0x02, "#!SILK_V3", frames)
// into a 16-bit mono WAV file, with the npm package silk-wasm.
//
//   node silk2wav.mjs <node_modules folder> <input.silk> <output.wav>
//
// The program copies this file beside its executable and passes the node_modules
// folder it found (see common/VoiceConvert.h). Exit codes: 0 written, 1 the data
// did not decode, 2 bad arguments or a file error, 3 silk-wasm cannot be loaded.
import { createRequire } from 'node:module';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

const SAMPLE_RATE = 24000; // the rate the app records at

function wavFile(pcm, sampleRate) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);             // fmt chunk size
  header.writeUInt16LE(1, 20);              // PCM
  header.writeUInt16LE(1, 22);              // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28); // bytes per second
  header.writeUInt16LE(2, 32);              // bytes per frame
  header.writeUInt16LE(16, 34);             // bits per sample
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.length)]);
}

const [modules, input, output] = process.argv.slice(2);
if (!modules || !input || !output) {
  console.error('usage: silk2wav.mjs <node_modules folder> <input.silk> <output.wav>');
  process.exit(2);
}

let silk;
try {
  // Resolve as if required from a file beside the node_modules folder.
  silk = createRequire(path.join(path.resolve(modules), '..', 'silk2wav.cjs'))('silk-wasm');
} catch (err) {
  console.error(`silk-wasm cannot be loaded: ${err.message}`);
  process.exit(3);
}

let data;
try {
  data = await readFile(input);
} catch (err) {
  console.error(err.message);
  process.exit(2);
}

let pcm;
try {
  pcm = (await silk.decode(data, SAMPLE_RATE)).data;
} catch (err) {
  console.error(`decoding failed: ${err.message}`);
  process.exit(1);
}
if (!pcm || pcm.length === 0) {
  console.error('decoding gave no audio');
  process.exit(1);
}

try {
  await writeFile(output, wavFile(pcm, SAMPLE_RATE));
} catch (err) {
  console.error(err.message);
  process.exit(2);
}
