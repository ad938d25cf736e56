// A script whose name has a space, reached through "%20".
window.spaced = true;
