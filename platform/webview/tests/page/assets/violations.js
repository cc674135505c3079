// Loaded before the inline script below it, so the policy's report of that script is heard.
'use strict';
window.__ovViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__ovViolations.push({ directive: e.violatedDirective || e.effectiveDirective, uri: e.blockedURI });
});
