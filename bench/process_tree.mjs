// A program and the processes it started (web and network processes), read from /proc:
// the benchmarks time and measure the whole tree, and wait for it to go quiet.
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

/** The fields of /proc/<pid>/stat after the command name, or null once the process is gone. */
export function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

/** `pid` and every process below it. */
export function processTree(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(entry);
    if (!fields) continue;
    const ppid = Number(fields[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

/** CPU time (clock ticks) the tree has used so far. */
export function treeTicks(pid) {
  let ticks = 0;
  for (const p of processTree(pid)) {
    const fields = statFields(p);
    if (fields) ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
  }
  return ticks;
}

export const TICKS_PER_SECOND = 100;

/**
 * Waits at least `minMs`, then until the tree has used at most `cpuShare` of one CPU over a
 * whole `windowMs`, for `maxMs` at most. Answers how long it waited and whether it saw quiet
 * before giving up.
 */
export async function waitIdle(pid, minMs, { windowMs, cpuShare, maxMs }) {
  const started = Date.now();
  await sleep(minMs);
  const samples = [{ at: Date.now(), ticks: treeTicks(pid) }];
  while (Date.now() - started < maxMs) {
    await sleep(100);
    const now = { at: Date.now(), ticks: treeTicks(pid) };
    samples.push(now);
    if (now.at - samples[0].at < windowMs) continue;
    const first = samples.find((s) => now.at - s.at <= windowMs + 50);
    const share = (now.ticks - first.ticks) / TICKS_PER_SECOND / ((now.at - first.at) / 1000);
    if (share <= cpuShare) return { waitedMs: Date.now() - started, quiet: true };
  }
  return { waitedMs: Date.now() - started, quiet: false };
}

/**
 * Waits until the tree's anonymous memory has stayed within `slackKb` for a whole `steadyMs`,
 * for `maxMs` at most. WebKit drops a hidden view's backing store (a monitor-sized buffer in
 * the program) some seconds after the view last drew, with the tree otherwise quiet: a
 * snapshot taken before that counts it, one taken after does not. Answers whether it saw it
 * steady.
 */
export async function waitSteady(pid, { steadyMs = 12000, slackKb = 256, maxMs = 45000 } = {}) {
  const started = Date.now();
  let since = Date.now();
  let last = treeMemory(pid).total.anon;
  while (Date.now() - started < maxMs) {
    await sleep(250);
    const anon = treeMemory(pid).total.anon;
    if (Math.abs(anon - last) > slackKb) {
      last = anon;
      since = Date.now();
    } else if (Date.now() - since >= steadyMs) {
      return true;
    }
  }
  return false;
}

/** How long the program keeps its spare overlays when unused (kSpareKeep), in ms. */
export const SPARE_KEEP_MS = 120000;

/**
 * Waits until the tree has no web process left: the spares let go and the toasts closed.
 * False if one is still there after `maxMs`.
 */
export async function waitNoWebProcess(pid, maxMs = SPARE_KEEP_MS + 60000) {
  const started = Date.now();
  while (Date.now() - started < maxMs) {
    if (!processTree(pid).some((p) => processKind(p) === "web process")) return true;
    await sleep(250);
  }
  return false;
}

const PSS_FIELDS = {
  pss: "Pss",
  anon: "Pss_Anon",
  shmem: "Pss_Shmem",
  file: "Pss_File",
};

/** The command name a process kind is known by; WebKit's helpers by their short names. */
export function processKind(pid) {
  let comm = "?";
  try {
    comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    // Gone.
  }
  if (comm.startsWith("WebKitWebProc")) return "web process";
  if (comm.startsWith("WebKitNetwork")) return "network process";
  return comm;
}

/**
 * PSS in kB of the tree, in all and by process kind, split into anonymous, shared and
 * file-backed memory. File-backed PSS shrinks while other programs map the same libraries.
 */
export function treeMemory(pid) {
  const empty = () => ({ count: 0, pss: 0, anon: 0, shmem: 0, file: 0 });
  const kinds = {};
  const total = empty();
  for (const p of processTree(pid)) {
    let rollup;
    try {
      rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const kind = processKind(p);
    kinds[kind] ??= empty();
    for (const sum of [kinds[kind], total]) {
      sum.count++;
      for (const [key, field] of Object.entries(PSS_FIELDS)) {
        sum[key] += Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
      }
    }
  }
  return { kinds, total };
}

/**
 * kB of distinct pages the tree has mapped, each counted once however many processes map it:
 * the PSS the tree would have if no other program mapped the same libraries, which PSS on a
 * busy machine hides. Private anonymous pages belong to one process each; the pages of files
 * and shared memory are counted once by page frame number, read from /proc/<pid>/pagemap,
 * which takes root: null without it.
 */
export function treeUniqueKb(pid) {
  const frames = new Set();
  let anonKb = 0;
  let hidden = false;
  for (const p of processTree(pid)) {
    let maps;
    let fd;
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      anonKb += Number(rollup.match(/^Anonymous:\s+(\d+) kB/m)?.[1] ?? 0);
      maps = fs.readFileSync(`/proc/${p}/maps`, "utf8");
      fd = fs.openSync(`/proc/${p}/pagemap`, "r");
    } catch {
      continue;
    }
    try {
      for (const line of maps.split("\n")) {
        // Only mappings of a file or of shared memory: their pages may be another's too.
        const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s+(\/.*)$/);
        if (!m) continue;
        const first = parseInt(m[1], 16) / 4096;
        const count = parseInt(m[2], 16) / 4096 - first;
        const entries = Buffer.alloc(count * 8);
        try {
          fs.readSync(fd, entries, 0, entries.length, first * 8);
        } catch {
          continue;
        }
        for (let i = 0; i < count; i++) {
          const high = entries.readUInt32LE(i * 8 + 4);
          // Bit 63: present; bit 61: a file page or shared memory (not a private copy, which
          // "Anonymous" counted). Bits 0–54: the frame number.
          if (!(high >>> 31) || !(high & (1 << 29))) continue;
          const frame = (high & 0x7fffff) * 2 ** 32 + entries.readUInt32LE(i * 8);
          if (frame === 0) hidden = true;
          else frames.add(frame);
        }
      }
    } finally {
      fs.closeSync(fd);
    }
  }
  return hidden ? null : anonKb + frames.size * 4;
}
