// Checks Kubernetes manifests offline: every document against the API's
// schema for its kind, and every pod template against the Pod Security
// "restricted" level (which includes "baseline").
// Usage: node check.mjs FILE...      exit 0 when all pass, 1 with the faults
//        node check.mjs --self-test FILE
//                                   each planted fault must be caught
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

async function schemaFaults(doc) {
  const { apiVersion, kind } = doc;
  if (typeof apiVersion !== "string" || typeof kind !== "string")
    return ["apiVersion and kind must be strings"];
  // "v1" is the core group; "apps/v1" is group "apps", version "v1".
  const path = `kubernetes-models/${apiVersion}/${kind}`;
  let model;
  try {
    model = (await import(path))[kind];
  } catch {
    return [`no schema for ${apiVersion} ${kind}`];
  }
  try {
    new model(doc).validate();
    return [];
  } catch (e) {
    return [e.message];
  }
}

// The pod that a document runs (the body of its pod template), or none.
function podOf(doc) {
  const body = doc.spec ?? {};
  switch (doc.kind) {
    case "Pod":
      return body;
    case "Deployment":
    case "StatefulSet":
    case "DaemonSet":
    case "ReplicaSet":
    case "Job":
      return body.template?.spec;
    case "CronJob":
      return body.jobTemplate?.spec?.template?.spec;
    default:
      return undefined;
  }
}

const restrictedVolumes = new Set([
  "configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret",
]);
const safeSysctls = new Set([
  "kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies",
  "net.ipv4.ping_group_range", "net.ipv4.ip_local_reserved_ports",
  "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes",
]);

function seccompOk(profile) {
  return profile?.type === "RuntimeDefault" || profile?.type === "Localhost";
}

function containerFaults(pod, c, where) {
  const faults = [];
  const sc = c.securityContext ?? {};
  const podSc = pod.securityContext ?? {};
  const fault = (text) => faults.push(`${where}: ${text}`);
  if (sc.privileged) fault("privileged");
  if (sc.windowsOptions?.hostProcess) fault("a host process");
  if (sc.procMount && sc.procMount !== "Default") fault("procMount is not Default");
  if (sc.allowPrivilegeEscalation !== false)
    fault("allowPrivilegeEscalation is not false");
  const nonRoot = sc.runAsNonRoot ?? podSc.runAsNonRoot;
  if (nonRoot !== true) fault("runAsNonRoot is not true");
  if ((sc.runAsUser ?? podSc.runAsUser) === 0) fault("runAsUser is 0");
  if (!seccompOk(sc.seccompProfile ?? podSc.seccompProfile))
    fault("seccompProfile is neither RuntimeDefault nor Localhost");
  const caps = sc.capabilities ?? {};
  if (!(caps.drop ?? []).includes("ALL")) fault("capabilities do not drop ALL");
  for (const cap of caps.add ?? [])
    if (cap !== "NET_BIND_SERVICE") fault(`adds capability ${cap}`);
  for (const p of c.ports ?? [])
    if (p.hostPort) fault(`hostPort ${p.hostPort}`);
  const se = sc.seLinuxOptions ?? {};
  if (se.user || se.role) fault("sets a SELinux user or role");
  const app = sc.appArmorProfile?.type;
  if (app && app !== "RuntimeDefault" && app !== "Localhost")
    fault(`AppArmor profile ${app}`);
  return faults;
}

function podFaults(pod, name) {
  const faults = [];
  for (const key of ["hostNetwork", "hostPID", "hostIPC"])
    if (pod[key]) faults.push(`${name}: ${key}`);
  for (const v of pod.volumes ?? []) {
    const kinds = Object.keys(v).filter((k) => k !== "name");
    for (const k of kinds)
      if (!restrictedVolumes.has(k))
        faults.push(`${name}: volume ${v.name} is of type ${k}`);
  }
  for (const s of pod.securityContext?.sysctls ?? [])
    if (!safeSysctls.has(s.name)) faults.push(`${name}: sysctl ${s.name}`);
  const app = pod.securityContext?.appArmorProfile?.type;
  if (app && app !== "RuntimeDefault" && app !== "Localhost")
    faults.push(`${name}: AppArmor profile ${app}`);
  const se = pod.securityContext?.seLinuxOptions ?? {};
  if (se.user || se.role) faults.push(`${name}: sets a SELinux user or role`);
  for (const group of ["initContainers", "containers", "ephemeralContainers"])
    for (const c of pod[group] ?? [])
      faults.push(...containerFaults(pod, c, `${name}: container ${c.name}`));
  return faults;
}

async function documentFaults(doc) {
  const name = `${doc?.kind ?? "?"} ${doc?.metadata?.name ?? "?"}`;
  if (doc === null || typeof doc !== "object") return [`${name}: not a mapping`];
  const faults = (await schemaFaults(doc)).map((f) => `${name}: ${f}`);
  const pod = podOf(doc);
  if (pod) faults.push(...podFaults(pod, name));
  return faults;
}

function load(file) {
  const docs = parseAllDocuments(readFileSync(file, "utf8"));
  const errors = docs.flatMap((d) => d.errors.map((e) => `${file}: ${e.message}`));
  if (errors.length) throw new Error(errors.join("\n"));
  return docs.map((d) => d.toJS()).filter((d) => d !== null);
}

async function faultsOf(docs) {
  const all = [];
  for (const d of docs) all.push(...(await documentFaults(d)));
  return all;
}

// Each plant breaks one rule in the first pod template; the check must
// name it.
const plants = [
  ["no seccomp profile", (p) => {
    delete p.securityContext.seccompProfile;
  }],
  ["Unconfined seccomp", (p) => {
    p.containers[0].securityContext.seccompProfile = { type: "Unconfined" };
  }],
  ["privileged", (p) => { p.containers[0].securityContext.privileged = true; }],
  ["privilege escalation", (p) => {
    delete p.containers[1].securityContext.allowPrivilegeEscalation;
  }],
  ["root", (p) => { p.containers[0].securityContext.runAsUser = 0; }],
  ["may run as root", (p) => { delete p.securityContext.runAsNonRoot; }],
  ["a capability", (p) => {
    p.containers[0].securityContext.capabilities.add = ["SYS_ADMIN"];
  }],
  ["all capabilities kept", (p) => {
    delete p.containers[1].securityContext.capabilities;
  }],
  ["host network", (p) => { p.hostNetwork = true; }],
  ["host PIDs", (p) => { p.hostPID = true; }],
  ["host port", (p) => { p.containers[0].ports[0].hostPort = 34197; }],
  ["host path", (p) => { p.volumes.push({ name: "h", hostPath: { path: "/" } }); }],
  ["unsafe sysctl", (p) => {
    p.securityContext.sysctls = [{ name: "kernel.core_pattern", value: "x" }];
  }],
  ["an init container as root", (p) => {
    p.initContainers = [{ name: "init", image: "x", securityContext: {} }];
  }],
  ["a port that is not a number", (p) => { p.containers[0].ports[0].containerPort = "game"; }],
  ["a container without a name", (p) => { delete p.containers[0].name; }],
  ["a probe of the wrong type", (p) => { p.containers[0].livenessProbe.periodSeconds = "30"; }],
  ["a volume mount without a path", (p) => { delete p.containers[0].volumeMounts[0].mountPath; }],
];

async function selfTest(file) {
  let failed = 0;
  for (const [what, plant] of plants) {
    const docs = load(file);
    const target = docs.find((d) => podOf(d));
    plant(podOf(target));
    const faults = await faultsOf(docs);
    if (faults.length === 0) {
      console.error(`check.mjs: planted ${what}, and nothing was found`);
      failed++;
    } else {
      console.log(`caught: ${what}: ${faults[0]}`);
    }
  }
  return failed === 0;
}

const args = process.argv.slice(2);
try {
  if (args[0] === "--self-test") {
    process.exit((await selfTest(args[1])) ? 0 : 1);
  }
  const faults = [];
  for (const file of args) faults.push(...(await faultsOf(load(file))).map((f) => `${file}: ${f}`));
  for (const f of faults) console.error(f);
  process.exit(faults.length ? 1 : 0);
} catch (e) {
  console.error(`check.mjs: ${e.message}`);
  process.exit(1);
}
