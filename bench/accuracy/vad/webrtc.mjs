// WebRTC VAD (libfvad) in a given mode, 30 ms frames, each frame's verdict as it is; runs of
// speech frames are the segments. Reads 16 kHz mono 16-bit WAV files; prints one JSON line per
// file: {"file": ..., "speech": [[start_s, end_s], ...]}.
//   node webrtc.mjs --mode N FILE...
import { readFileSync } from "node:fs";
import fvad from "@echogarden/fvad-wasm";

const FRAME = 480; // 30 ms at 16 kHz

function readWav(file) {
  const b = readFileSync(file);
  if (b.toString("ascii", 0, 4) !== "RIFF" || b.toString("ascii", 8, 12) !== "WAVE") {
    throw new Error(`${file}: not a WAV file`);
  }
  let fmt = null;
  for (let at = 12; at + 8 <= b.length; ) {
    const id = b.toString("ascii", at, at + 4);
    const size = b.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === "fmt ") {
      fmt = { channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
    } else if (id === "data") {
      if (!fmt || fmt.channels !== 1 || fmt.rate !== 16000 || fmt.bits !== 16) {
        throw new Error(`${file}: want 16 kHz mono 16-bit`);
      }
      const n = Math.min(size, b.length - body) >> 1;
      const out = new Int16Array(n);
      for (let i = 0; i < n; i++) out[i] = b.readInt16LE(body + 2 * i);
      return out;
    }
    at = body + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

const args = process.argv.slice(2);
let mode = 0;
if (args[0] === "--mode") {
  mode = Number(args[1]);
  args.splice(0, 2);
}
const m = await fvad();
for (const file of args) {
  const x = readWav(file);
  const inst = m._fvad_new();
  if (m._fvad_set_mode(inst, mode) !== 0 || m._fvad_set_sample_rate(inst, 16000) !== 0) {
    throw new Error(`mode ${mode} or the rate refused`);
  }
  const buf = m._malloc(FRAME * 2);
  const speech = [];
  let start = -1;
  const frames = Math.floor(x.length / FRAME);
  for (let f = 0; f <= frames; f++) {
    let voiced = false;
    if (f < frames) {
      m.HEAP16.set(x.subarray(f * FRAME, (f + 1) * FRAME), buf >> 1);
      const r = m._fvad_process(inst, buf, FRAME);
      if (r < 0) throw new Error(`${file}: fvad_process failed`);
      voiced = r === 1;
    }
    if (voiced && start < 0) start = f;
    if (!voiced && start >= 0) {
      speech.push([(start * FRAME) / 16000, (f * FRAME) / 16000]);
      start = -1;
    }
  }
  m._free(buf);
  m._fvad_free(inst);
  console.log(JSON.stringify({ file, speech }));
}
