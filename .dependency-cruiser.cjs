/** Import rules for the pages (ui/src): no cycle, the kit below the drawer, panels below the bar and the grid. */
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
  ],
  options: {
    moduleSystems: ["es6"],
    doNotFollow: { path: "node_modules" },
  },
};
