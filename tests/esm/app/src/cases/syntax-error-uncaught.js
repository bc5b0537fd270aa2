import '../broken/bad.mjs';
