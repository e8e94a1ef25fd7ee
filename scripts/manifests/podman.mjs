// Makes the pod that podman kube play runs out of the Kubernetes manifests:
// podman 4.3 plays no StatefulSet and waits for no init container.
// Usage: node podman.mjs container/kube/kube.yaml  (scripts/manifest-check
//        --make-podman writes its output to container/podman/kube.yaml)
//   The StatefulSet becomes a Deployment of one (Recreate) whose claims are
//   named factorio-NAME and made by podman at the first play (so that a
//   play after "podman kube down" finds them); the init container's settings
//   go to the server's container, whose start installs the same way; the
//   Service goes, since podman has no use for it; the rest is kept.
import { readFileSync } from "node:fs";
import { parseAllDocuments, stringify } from "yaml";

function deploymentOf(set) {
  const pod = structuredClone(set.spec.template.spec);
  const install = (pod.initContainers ?? []).find((c) => c.name === "install");
  delete pod.initContainers;
  const server = pod.containers.find((c) => c.name === "server");
  if (install?.env) server.env = [...install.env, ...(server.env ?? [])];
  for (const claim of set.spec.volumeClaimTemplates ?? []) {
    const name = claim.metadata.name;
    pod.volumes = [...(pod.volumes ?? []),
      { name, persistentVolumeClaim: { claimName: `${set.metadata.name}-${name}` } }];
  }
  return {
    apiVersion: "apps/v1",
    kind: "Deployment",
    metadata: set.metadata,
    spec: {
      replicas: 1,
      strategy: { type: "Recreate" },
      selector: set.spec.selector,
      template: { metadata: set.spec.template.metadata, spec: pod },
    },
  };
}

const [from] = process.argv.slice(2);
const out = [];
for (const doc of parseAllDocuments(readFileSync(from, "utf8"))) {
  if (doc.errors.length) throw doc.errors[0];
  const body = doc.toJS();
  if (body.kind === "Service") continue;
  out.push(body.kind === "StatefulSet" ? deploymentOf(body) : body);
}
process.stdout.write(
  `# Made from ${from} by scripts/manifests/podman.mjs: edit
# that file, then run "scripts/manifest-check --make-podman" (which fails
# otherwise).
# The same pod under podman kube play: "podman kube play
# container/podman/kube.yaml", stopped with "podman pod stop -t 120
# factorio-pod-0" (podman does not read the grace), then "podman kube down
# container/podman/kube.yaml", which keeps the volumes factorio-server and
# factorio-backups for the next play. Give the server's container the
# game's FACTORIO_ARCHIVE_URL and FACTORIO_ARCHIVE_SHA256 (or
# FACTORIO_VERSION) for its first start to install it.
`);
process.stdout.write(out.map((d) => stringify(d, { lineWidth: 0 })).join("---\n"));
