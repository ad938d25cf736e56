// Module script of the shell test page: records that modules run and keeps a log of events.
window.moduleRan = true;
window.events = [];
