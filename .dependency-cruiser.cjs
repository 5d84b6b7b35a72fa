/** Import rules for the pages (ui/src): no cycle, the kit below the drawer, panels below the bar and the grid, what the first drawing does not need loaded on first use. */
module.exports = {
  forbidden: [
    {
      name: "no-circular",
      severity: "error",
      comment: "A module never reaches itself through its imports.",
      from: {},
      to: { circular: true },
    },
    {
      name: "kit-not-drawer",
      severity: "error",
      comment: "The page kit serves every page and imports no drawer module.",
      from: { path: "(^|/)src/kit/" },
      to: { path: "(^|/)src/drawer/" },
    },
    {
      name: "panels-not-bar-or-grid",
      severity: "error",
      comment: "A panel builds on the panel kit (panels/panel.js); the action bar and the grid open panels, not the other way.",
      from: { path: "(^|/)src/drawer/panels/" },
      to: { path: "(^|/)src/drawer/(picking/(actionbar|picking)|grid/(grid|cards))\\.js$" },
    },
    {
      name: "loaded-on-first-use",
      severity: "error",
      comment: "The settings sheet and its pages, the panels and the emoji tables are not needed by the first drawing: outside their own folder they are imported only with import().",
      from: { pathNot: "(^|/)src/drawer/(settings|panels|tabs)/" },
      to: {
        path: "(^|/)src/drawer/(settings/(sheet|about|appearance|backups|general|hover|rules|stats|storage)|panels/(clipactions|clippanels|codepanels|devpanels|filepanels|ocrpanels|spellpanel|templates|textresult|welcome)|tabs/(emojicatalogue|emoji-data))\\.js$",
        dynamic: false,
      },
    },
  ],
  options: {
    moduleSystems: ["es6"],
    doNotFollow: { path: "node_modules" },
  },
};
