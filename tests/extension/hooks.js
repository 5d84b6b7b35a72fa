// Module hooks that give extension.js GNOME Shell's modules: each gi:// module and the base class
// come from gnome.js, one shared world.
const WORLD = new URL("./gnome.js", import.meta.url).href;
const BASE = "resource:///org/gnome/shell/extensions/extension.js";

export async function resolve(specifier, context, next) {
  if (specifier.startsWith("gi://") || specifier === BASE) return { url: specifier, shortCircuit: true };
  return next(specifier, context);
}

export async function load(url, context, next) {
  let source;
  if (url.startsWith("gi://")) source = `export { ${url.slice(5)} as default } from ${JSON.stringify(WORLD)};`;
  else if (url === BASE) source = `export { Extension } from ${JSON.stringify(WORLD)};`;
  else return next(url, context);
  return { format: "module", source, shortCircuit: true };
}
