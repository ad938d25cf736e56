// Stand-in page script: asks the host for its facts through the bridge, which shows that commands work.
const ipc = window.__MORVANE_IPC__;
const show = (id, text) => { document.getElementById(id).textContent = text; };

if (!ipc) {
  show("status", "Not running inside the desktop shell.");
} else {
  ipc.invoke("app_info", {}).then(
    (info) => {
      show("version", info.version);
      show("platform", `${info.os} · ${info.arch}`);
      show("engine", `WebKitGTK ${info.frameworkVersion}`);
    },
    (error) => show("status", String(error)),
  );
}
