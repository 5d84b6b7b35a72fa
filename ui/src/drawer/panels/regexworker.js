// The regex tester's matcher, in a worker of its own so the page can end a pattern that never
// finishes. Says {ready: true} once loaded. Asked {generation, pattern, ignoreCase, sample}; answers
// {generation, invalid: true} or {generation, invalid: false, ranges: [[start, end], …],
// groups: ["$1=…", …]}.

/**
 * @param {{generation: number, pattern: string, ignoreCase: boolean, sample: string}} ask
 */
export function matchAll(ask) {
  const { generation } = ask;
  let expression;
  try {
    expression = new RegExp(String(ask.pattern), ask.ignoreCase ? "gi" : "g");
  } catch {
    return { generation, invalid: true };
  }
  const ranges = [];
  let groups = [];
  // matchAll steps past an empty match, so a pattern like x* ends instead of matching one place for ever.
  for (const match of String(ask.sample).matchAll(expression)) {
    if (ranges.length === 0) {
      groups = match.slice(1).flatMap((value, i) => (value === undefined ? [] : [`$${i + 1}=${value}`]));
    }
    ranges.push([match.index, match.index + match[0].length]);
  }
  return { generation, invalid: false, ranges, groups };
}

// Loaded as a page module (the tests do), there is nothing to listen to.
if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  self.addEventListener("message", (event) => self.postMessage(matchAll(event.data ?? {})));
  // The page counts a pattern's second from here, not from when it asked for the worker.
  self.postMessage({ ready: true });
}
