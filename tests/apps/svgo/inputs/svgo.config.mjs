// The user's own configuration, an ES module read from disk by the app.
export default {
  multipass: true,
  js2svg: { pretty: true, indent: 1 },
  plugins: [
    { name: 'preset-default', params: { overrides: { cleanupIds: false } } },
    'removeDimensions',
    { name: 'addClassesToSVGElement', params: { className: 'from-config' } },
  ],
};
