// A node:test reporter that writes one line per failed test or hook: the file, the test and the
// first line of its error. scripts/test prints these lines last, so a long run's failures can be
// read from the end of its output.
import path from "node:path";

const WIDTH = 400;

export default async function* failureSummary(source) {
  for await (const event of source) {
    if (event.type !== "test:fail") continue;
    const { name, file, details } = event.data;
    // A suite fails with its subtests: the subtest's line says why.
    if (details?.error?.failureType === "subtestsFailed") continue;
    const error = details?.error?.cause ?? details?.error;
    const reason = String(error?.message ?? error ?? "failed").split("\n")[0];
    const where = file ? `${path.basename(file)} › ` : "";
    yield `${where}${name}: ${reason}`.slice(0, WIDTH) + "\n";
  }
}
