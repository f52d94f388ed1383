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
