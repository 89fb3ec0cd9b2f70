#!/usr/bin/env node
// Conformance of kube-emulator, driven by the official Kubernetes JavaScript
// client (@kubernetes/client-node 1.x, installed here by scripts/setup).
//
// Runs the scenarios of ../python_client.py with the JavaScript client's typed
// APIs, its generic object API and its watch, against one emulator. Exit
// status 0 only when every scenario passes.
//
// usage: node client_node.mjs --emulator PATH [--crds PATH]... [-k NAME]

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

let k8s;
try {
  k8s = await import('@kubernetes/client-node');
} catch (e) {
  console.error(`@kubernetes/client-node is not installed (run scripts/setup): ${e.message}`);
  process.exit(1);
}

const WIDGETS = 'test.drel.dev';
const ADDONS = 'addons.drel.dev';

class Failure extends Error {}

function check(cond, what) {
  if (!cond) throw new Failure(what);
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The Status body of a failed call, whatever form the client kept it in.
function statusOf(e) {
  let body = e.body;
  if (typeof body === 'string') {
    try {
      body = JSON.parse(body);
    } catch {
      body = { message: body };
    }
  }
  return body || {};
}

// Awaits a call that must fail with this HTTP code; returns its Status.
async function expectStatus(code, promise) {
  try {
    await promise;
  } catch (e) {
    const got = e.code ?? e.statusCode ?? e.response?.statusCode;
    check(got === code, `want HTTP ${code}, got ${got}: ${JSON.stringify(statusOf(e))}`);
    return statusOf(e);
  }
  throw new Failure(`want HTTP ${code}, the call succeeded`);
}

const contentType = (type) => k8s.setHeaderOptions('Content-Type', type);

class Suite {
  constructor(kc) {
    this.kc = kc;
    this.core = kc.makeApiClient(k8s.CoreV1Api);
    this.custom = kc.makeApiClient(k8s.CustomObjectsApi);
    this.crds = kc.makeApiClient(k8s.ApiextensionsV1Api);
    this.objects = k8s.KubernetesObjectApi.makeApiClient(kc);
    this.counter = 0;
  }

  async namespace(prefix) {
    this.counter += 1;
    const name = `${prefix}-${this.counter}`;
    await this.core.createNamespace({ body: { metadata: { name } } });
    return name;
  }

  configmap(namespace, name, labels = {}, data = {}) {
    return this.core.createNamespacedConfigMap({ namespace, body: { metadata: { name, labels }, data } });
  }

  widget(namespace, name, size = 1, finalizers = undefined) {
    const body = { apiVersion: `${WIDGETS}/v1`, kind: 'Widget', metadata: { name }, spec: { size } };
    if (finalizers) body.metadata.finalizers = finalizers;
    return this.custom.createNamespacedCustomObject({
      group: WIDGETS, version: 'v1', namespace, plural: 'widgets', body,
    });
  }

  widgetCall(method, namespace, name, extra = {}, options = undefined) {
    return this.custom[method]({ group: WIDGETS, version: 'v1', namespace, plural: 'widgets', name, ...extra }, options);
  }

  // A request outside the typed APIs (the control API, legacy watch paths),
  // with the kubeconfig's credentials. Resolves to {status, headers, body}.
  async raw(method, urlPath, body = undefined, headers = {}) {
    const cluster = this.kc.getCurrentCluster();
    const url = new URL(cluster.server + urlPath);
    const opts = { method, hostname: url.hostname, port: url.port, path: url.pathname + url.search, headers };
    await this.kc.applyToHTTPSOptions(opts);
    return new Promise((resolve, reject) => {
      const req = https.request(opts, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => { text += chunk; });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      });
      req.on('error', reject);
      if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
      req.end();
    });
  }

  // Every event of a watch that ends by its own timeout, with the seconds
  // since the start at which each arrived.
  watchAll(watchPath, query) {
    const events = [];
    const begun = Date.now();
    return new Promise((resolve, reject) => {
      new k8s.Watch(this.kc)
        .watch(watchPath, query, (type, obj) => {
          events.push({ type, obj, at: (Date.now() - begun) / 1000 });
        }, (err) => (err ? reject(err) : resolve({ events, took: (Date.now() - begun) / 1000 })))
        .catch(reject);
    });
  }

  // --- typed client, built-in kinds ---------------------------------------

  async test_typed_create_get_list_replace() {
    const ns = await this.namespace('typed');
    const created = await this.configmap(ns, 'one', { app: 'web' }, { k: 'v' });
    check(created.metadata.uid && created.metadata.resourceVersion, 'server fields set');
    const got = await this.core.readNamespacedConfigMap({ name: 'one', namespace: ns });
    check(same(got.data, { k: 'v' }), `read back: ${JSON.stringify(got.data)}`);
    got.data.k = 'w';
    const replaced = await this.core.replaceNamespacedConfigMap({ name: 'one', namespace: ns, body: got });
    check(replaced.data.k === 'w', 'replaced');
    check(Number(replaced.metadata.resourceVersion) > Number(created.metadata.resourceVersion), 'version rises');
    const items = (await this.core.listNamespacedConfigMap({ namespace: ns })).items;
    check(same(items.map((i) => i.metadata.name), ['one']), 'listed');
    await expectStatus(404, this.core.readNamespacedConfigMap({ name: 'missing', namespace: ns }));
    const e = await expectStatus(409, this.configmap(ns, 'one'));
    check(e.message.includes('already exists'), e.message);
  }

  async test_typed_patches() {
    const ns = await this.namespace('patch');
    await this.configmap(ns, 'p', {}, { a: '1', b: '2' });
    let p = await this.core.patchNamespacedConfigMap({ name: 'p', namespace: ns, body: { data: { b: null, c: '3' } } },
      contentType(k8s.PatchStrategy.StrategicMergePatch));
    check(same(p.data, { a: '1', c: '3' }), `strategic merge: ${JSON.stringify(p.data)}`);
    // The typed API sends a JSON patch unless told otherwise.
    p = await this.core.patchNamespacedConfigMap({ name: 'p', namespace: ns, body: [{ op: 'replace', path: '/data/a', value: '9' }] });
    check(p.data.a === '9', 'json patch');
    await expectStatus(422, this.core.patchNamespacedConfigMap({
      name: 'p', namespace: ns, body: [{ op: 'test', path: '/data/a', value: '0' }],
    }));
  }

  async test_deletes() {
    const ns = await this.namespace('delete');
    for (let i = 0; i < 3; i++) await this.configmap(ns, `d${i}`, { group: i < 2 ? 'x' : 'y' });
    const status = await this.core.deleteNamespacedConfigMap({ name: 'd2', namespace: ns });
    check(status.status === 'Success', 'delete answers a Status');
    await expectStatus(404, this.core.deleteNamespacedConfigMap({ name: 'd2', namespace: ns }));
    await this.core.deleteCollectionNamespacedConfigMap({ namespace: ns, labelSelector: 'group=x' });
    check((await this.core.listNamespacedConfigMap({ namespace: ns })).items.length === 0, 'collection deleted');
  }

  async test_dry_runs() {
    const ns = await this.namespace('dry');
    await this.configmap(ns, 'keep', {}, { k: 'v' });
    const rv = (await this.core.listNamespacedConfigMap({ namespace: ns })).metadata.resourceVersion;
    const made = await this.core.createNamespacedConfigMap({ namespace: ns, body: { metadata: { name: 'ghost' } }, dryRun: 'All' });
    check(made.metadata.name === 'ghost', 'dry-run create answers the object');
    await expectStatus(404, this.core.readNamespacedConfigMap({ name: 'ghost', namespace: ns }));
    const p = await this.core.patchNamespacedConfigMap({ name: 'keep', namespace: ns, body: { data: { k: 'x' } }, dryRun: 'All' },
      contentType(k8s.PatchStrategy.MergePatch));
    check(p.data.k === 'x', 'dry-run patch answers the result');
    await this.core.deleteNamespacedConfigMap({ name: 'keep', namespace: ns, dryRun: 'All' });
    // The same dry run given in the DeleteOptions body.
    await this.core.deleteNamespacedConfigMap({ name: 'keep', namespace: ns, body: { dryRun: ['All'] } });
    await this.core.deleteCollectionNamespacedConfigMap({ namespace: ns, dryRun: 'All' });
    const kept = await this.core.readNamespacedConfigMap({ name: 'keep', namespace: ns });
    check(kept.data.k === 'v', 'nothing persisted');
    const after = (await this.core.listNamespacedConfigMap({ namespace: ns })).metadata.resourceVersion;
    check(after === rv, `no version moved: ${rv} -> ${after}`);
    await expectStatus(422, this.core.createNamespacedConfigMap({ namespace: ns, body: { metadata: { name: 'x' } }, dryRun: 'Everything' }));
  }

  async test_selectors() {
    const ns = await this.namespace('select');
    await this.configmap(ns, 'a', { tier: 'web', env: 'prod' });
    await this.configmap(ns, 'b', { tier: 'db' });
    await this.configmap(ns, 'c', { tier: 'web', env: 'dev' });
    const names = async (q) => (await this.core.listNamespacedConfigMap({ namespace: ns, ...q })).items.map((i) => i.metadata.name);
    check(same(await names({ labelSelector: 'tier=web' }), ['a', 'c']), 'equality');
    check(same(await names({ labelSelector: 'tier in (web,db),env!=dev' }), ['a', 'b']), 'set-based');
    check(same(await names({ labelSelector: '!env' }), ['b']), 'absence');
    check(same(await names({ fieldSelector: 'metadata.name=b' }), ['b']), 'field selector');
    check(same(await names({ fieldSelector: 'metadata.name!=b', labelSelector: 'env' }), ['a', 'c']), 'both');
    await expectStatus(400, this.core.listNamespacedConfigMap({ namespace: ns, labelSelector: 'a in b' }));
  }

  async test_pagination() {
    const ns = await this.namespace('pages');
    for (let i = 0; i < 7; i++) await this.configmap(ns, `cm-${i}`);
    let seen = [];
    let token;
    let pages = 0;
    for (;;) {
      const page = await this.core.listNamespacedConfigMap({ namespace: ns, limit: 3, _continue: token });
      seen = seen.concat(page.items.map((i) => i.metadata.name));
      pages += 1;
      token = page.metadata._continue;
      if (!token) {
        check(page.metadata.remainingItemCount === undefined, 'no count on the last page');
        break;
      }
      check(page.metadata.remainingItemCount === 7 - seen.length, `remaining ${page.metadata.remainingItemCount}`);
    }
    check(pages === 3 && same(seen, [0, 1, 2, 3, 4, 5, 6].map((i) => `cm-${i}`)), `pages: ${seen}`);
    await expectStatus(400, this.core.listNamespacedConfigMap({ namespace: ns, limit: 1, _continue: 'nope' }));
  }

  async test_watch() {
    const ns = await this.namespace('watch');
    const start = (await this.core.listNamespacedConfigMap({ namespace: ns })).metadata.resourceVersion;
    await this.configmap(ns, 'w1', { watched: 'yes' });
    await this.configmap(ns, 'w2');
    await this.core.patchNamespacedConfigMap({ name: 'w1', namespace: ns, body: { data: { x: '1' } } },
      contentType(k8s.PatchStrategy.MergePatch));
    await this.core.deleteNamespacedConfigMap({ name: 'w2', namespace: ns });
    const p = `/api/v1/namespaces/${ns}/configmaps`;
    const all = await this.watchAll(p, { resourceVersion: start, timeoutSeconds: 1 });
    const events = all.events.map((e) => `${e.type} ${e.obj.metadata.name}`);
    check(same(events, ['ADDED w1', 'ADDED w2', 'MODIFIED w1', 'DELETED w2']), `events: ${events}`);
    const labelled = await this.watchAll(p, { resourceVersion: start, timeoutSeconds: 1, labelSelector: 'watched=yes' });
    check(same(labelled.events.map((e) => e.type), ['ADDED', 'MODIFIED']), 'selected events');
    // Without a version the stream starts with the present objects.
    const present = await this.watchAll(p, { timeoutSeconds: 1 });
    check(same(present.events.map((e) => e.obj.metadata.name), ['w1']), 'initial events');
  }

  async test_conflicts() {
    const ns = await this.namespace('conflict');
    const cm = await this.configmap(ns, 'c', {}, { v: '1' });
    cm.data.v = '2';
    await this.core.replaceNamespacedConfigMap({ name: 'c', namespace: ns, body: cm });
    cm.data.v = '3';
    const e = await expectStatus(409, this.core.replaceNamespacedConfigMap({ name: 'c', namespace: ns, body: cm }));
    check(e.message.includes('the object has been modified'), e.message);
  }

  // --- custom resources -----------------------------------------------------

  async test_custom_objects_and_finalizers() {
    const ns = await this.namespace('custom');
    const w = await this.widget(ns, 'held', 1, ['test.drel.dev/keep']);
    check(w.spec.color === 'red', 'schema default applied');
    check(w.metadata.generation === 1, 'generation starts at 1');
    await this.widgetCall('deleteNamespacedCustomObject', ns, 'held');
    const held = await this.widgetCall('getNamespacedCustomObject', ns, 'held');
    check(held.metadata.deletionTimestamp, 'held by its finalizer');
    const merge = contentType(k8s.PatchStrategy.MergePatch);
    const e = await expectStatus(422, this.widgetCall('patchNamespacedCustomObject', ns, 'held',
      { body: { metadata: { finalizers: ['a.dev/b'] } } }, merge));
    check(e.message.includes('no new finalizers'), e.message);
    await this.widgetCall('patchNamespacedCustomObject', ns, 'held', { body: { metadata: { finalizers: null } } }, merge);
    await expectStatus(404, this.widgetCall('getNamespacedCustomObject', ns, 'held'));
  }

  async test_status_subresource() {
    const ns = await this.namespace('status');
    await this.widget(ns, 's', 2);
    let out = await this.custom.patchNamespacedCustomObjectStatus({
      group: WIDGETS, version: 'v1', namespace: ns, plural: 'widgets', name: 's',
      body: { status: { phase: 'Up' }, spec: { size: 9 } },
    }, contentType(k8s.PatchStrategy.MergePatch));
    check(same(out.status, { phase: 'Up' }), 'status written');
    check(out.spec.size === 2, 'the status write leaves the spec');
    const cur = await this.widgetCall('getNamespacedCustomObject', ns, 's');
    cur.status = { phase: 'Down' };
    cur.spec.size = 3;
    out = await this.widgetCall('replaceNamespacedCustomObject', ns, 's', { body: cur });
    check(same(out.status, { phase: 'Up' }), 'the main resource leaves the status');
    check(out.spec.size === 3 && out.metadata.generation === 2, 'spec written');
  }

  async test_dynamic_client() {
    const ns = await this.namespace('dynamic');
    const body = {
      apiVersion: `${ADDONS}/v1alpha1`, kind: 'AddonRelease',
      metadata: { name: 'metrics.1.0.0', namespace: ns, labels: { v: '1' } },
      spec: { addonRef: { name: 'metrics' }, version: '1.0.0' },
    };
    const made = await this.objects.create(body);
    check(made.spec.version === '1.0.0', 'created');
    const ref = { apiVersion: body.apiVersion, kind: body.kind, metadata: { name: 'metrics.1.0.0', namespace: ns } };
    const got = await this.objects.read(ref);
    check(got.metadata.uid === made.metadata.uid, 'read back');
    const listed = await this.objects.list(body.apiVersion, body.kind, ns, undefined, undefined, undefined, undefined, 'v=1');
    check(same(listed.items.map((i) => i.metadata.name), ['metrics.1.0.0']), 'listed');
    const patched = await this.objects.patch({ ...ref, spec: { upgradeStrategy: { stage: 'Pre' } } },
      undefined, undefined, undefined, undefined, k8s.PatchStrategy.MergePatch);
    check(patched.spec.upgradeStrategy.stage === 'Pre', 'merge patch');
    check(patched.metadata.generation === 2, 'spec change bumps the generation');
    // A strategic merge patch is for built-in kinds only.
    await expectStatus(415, this.objects.patch({ ...ref, spec: {} }));
    const bad = { ...body, metadata: { name: 'metrics.bad', namespace: ns }, spec: { addonRef: { name: 'metrics' }, version: 2 } };
    const e = await expectStatus(422, this.objects.create(bad));
    check(e.message === 'AddonRelease.addons.drel.dev "metrics.bad" is invalid: spec.version: Invalid value: '
      + '"integer": spec.version in body must be of type string: "integer"', e.message);
    await this.objects.delete(ref);
    check((await this.objects.list(body.apiVersion, body.kind, ns)).items.length === 0, 'deleted');
  }

  async test_dynamic_builtin_and_crds() {
    const names = (await this.crds.listCustomResourceDefinition()).items.map((i) => i.metadata.name);
    check(names.includes('addoninstalls.addons.drel.dev'), `CRDs listed: ${names}`);
    const ns = await this.namespace('dynbuiltin');
    await this.objects.create({ apiVersion: 'v1', kind: 'ConfigMap', metadata: { name: 'x', namespace: ns }, data: { a: 'b' } });
    const p = await this.objects.patch({ apiVersion: 'v1', kind: 'ConfigMap', metadata: { name: 'x', namespace: ns }, data: { c: 'd' } });
    check(same(p.data, { a: 'b', c: 'd' }), 'strategic merge of a built-in kind');
  }

  // --- what a real server answers where a simpler one would differ ---------

  async test_server_side_apply_refused() {
    const ns = await this.namespace('apply');
    const body = { apiVersion: 'v1', kind: 'ConfigMap', metadata: { name: 'a', namespace: ns } };
    const e = await expectStatus(415, this.objects.patch(body, undefined, undefined, 'conformance',
      undefined, k8s.PatchStrategy.ServerSideApply));
    check(e.message.startsWith('server-side apply is not supported by this server'), e.message);
    await expectStatus(404, this.core.readNamespacedConfigMap({ name: 'a', namespace: ns }));
  }

  async test_pagination_reads_a_snapshot() {
    const ns = await this.namespace('snapshot');
    for (let i = 0; i < 5; i++) await this.configmap(ns, `cm-${i}`);
    const first = await this.core.listNamespacedConfigMap({ namespace: ns, limit: 2 });
    // After the first page: one not yet listed goes, one is changed, one is added.
    await this.core.deleteNamespacedConfigMap({ name: 'cm-3', namespace: ns });
    await this.core.patchNamespacedConfigMap({ name: 'cm-2', namespace: ns, body: { data: { late: 'yes' } } },
      contentType(k8s.PatchStrategy.MergePatch));
    await this.configmap(ns, 'cm-9');
    const rest = await this.core.listNamespacedConfigMap({ namespace: ns, limit: 10, _continue: first.metadata._continue });
    check(rest.metadata.resourceVersion === first.metadata.resourceVersion, 'pages share the first one\'s version');
    const names = rest.items.map((i) => i.metadata.name);
    check(same(names, ['cm-2', 'cm-3', 'cm-4']), `as of the first page: ${names}`);
    check(!rest.items[0].data?.late, `cm-2 as it was: ${JSON.stringify(rest.items[0].data)}`);
    // Once that version's history is compacted, the token has expired.
    const again = await this.core.listNamespacedConfigMap({ namespace: ns, limit: 2 });
    await this.configmap(ns, 'cm-10');
    check((await this.raw('POST', '/emulator/v1/compact')).status === 200, 'compacted');
    const e = await expectStatus(410, this.core.listNamespacedConfigMap({ namespace: ns, limit: 2, _continue: again.metadata._continue }));
    check(e.reason === 'Expired', JSON.stringify(e));
  }

  async test_failing_json_patch() {
    const ns = await this.namespace('jsonpatch');
    await this.configmap(ns, 'p', {}, { a: '1' });
    for (const ops of [[{ op: 'test', path: '/data/a', value: '0' }],
      [{ op: 'remove', path: '/data/missing' }],
      [{ op: 'replace', path: '/nothing/here', value: 1 }]]) {
      const e = await expectStatus(422, this.core.patchNamespacedConfigMap({ name: 'p', namespace: ns, body: ops }));
      check(e.reason === 'Invalid' && same(e.details, {}), JSON.stringify(e));
      check(e.message === 'the server rejected our request due to an error in our request', e.message);
    }
    check(same((await this.core.readNamespacedConfigMap({ name: 'p', namespace: ns })).data, { a: '1' }), 'unchanged');
  }

  async test_create_in_terminating_namespace() {
    const ns = await this.namespace('ending');
    await this.widget(ns, 'held', 1, ['test.drel.dev/keep']);
    await this.core.deleteNamespace({ name: ns });
    check((await this.core.readNamespace({ name: ns })).status.phase === 'Terminating', 'terminating');
    const e = await expectStatus(403, this.configmap(ns, 'late'));
    check(e.reason === 'Forbidden', JSON.stringify(e));
    check(e.message === `configmaps "late" is forbidden: unable to create new content in namespace ${ns} `
      + 'because it is being terminated', e.message);
    check(same(e.details.causes, [{
      reason: 'NamespaceTerminating', message: `namespace ${ns} is being terminated`, field: 'metadata.namespace',
    }]), JSON.stringify(e.details));
    await this.widgetCall('patchNamespacedCustomObject', ns, 'held', { body: { metadata: { finalizers: null } } },
      contentType(k8s.PatchStrategy.MergePatch));
    await expectStatus(404, this.core.readNamespace({ name: ns }));
  }

  async test_field_selectors_per_kind() {
    const ns = await this.namespace('fields');
    await this.core.createNamespacedSecret({ namespace: ns, body: { metadata: { name: 'o' }, type: 'Opaque' } });
    await this.core.createNamespacedSecret({
      namespace: ns, body: { metadata: { name: 't' }, type: 'kubernetes.io/tls', data: { 'tls.crt': '', 'tls.key': '' } },
    });
    await this.core.createNamespacedSecret({ namespace: ns, body: { metadata: { name: 'd' } } });
    const secrets = async (fieldSelector) => (await this.core.listNamespacedSecret({ namespace: ns, fieldSelector }))
      .items.map((i) => i.metadata.name).sort();
    check(same(await secrets('type=Opaque'), ['d', 'o']), 'by type');
    check(same(await secrets('type!=Opaque,metadata.name=t'), ['t']), 'combined');
    const active = (await this.core.listNamespace({ fieldSelector: 'status.phase=Active' })).items.map((n) => n.metadata.name);
    check(active.includes(ns) && active.includes('default'), 'namespaces by phase');
    check((await this.core.listNamespace({ fieldSelector: 'status.phase=Terminating' })).items.length === 0, 'none terminating');
    for (const [call, selector] of [
      [(s) => this.core.listNamespacedConfigMap({ namespace: ns, fieldSelector: s }), 'type=Opaque'],
      [(s) => this.core.listNamespace({ fieldSelector: s }), 'metadata.namespace=x'],
      [(s) => this.core.listNamespacedSecret({ namespace: ns, fieldSelector: s }), 'status.phase=x']]) {
      const e = await expectStatus(400, call(selector));
      check(e.message === `field label not supported: ${selector.split('=')[0]}`, e.message);
    }
  }

  async test_delete_with_stale_precondition() {
    const ns = await this.namespace('precondition');
    const cm = await this.configmap(ns, 'c', {}, { v: '1' });
    await this.core.patchNamespacedConfigMap({ name: 'c', namespace: ns, body: { data: { v: '2' } } },
      contentType(k8s.PatchStrategy.MergePatch));
    const now = (await this.core.readNamespacedConfigMap({ name: 'c', namespace: ns })).metadata.resourceVersion;
    const stale = cm.metadata.resourceVersion;
    const e = await expectStatus(409, this.core.deleteNamespacedConfigMap({
      name: 'c', namespace: ns, body: { preconditions: { resourceVersion: stale } },
    }));
    check(e.reason === 'Conflict', JSON.stringify(e));
    check(e.message === `Operation cannot be fulfilled on ConfigMap "c": the ResourceVersion in the precondition (${stale}) `
      + `does not match the ResourceVersion in record (${now}). The object might have been modified`, e.message);
    check(same(e.details, { name: 'c', kind: 'ConfigMap' }), JSON.stringify(e.details));
    await this.core.deleteNamespacedConfigMap({ name: 'c', namespace: ns, body: { preconditions: { resourceVersion: now } } });
  }

  async test_watch_of_one_object() {
    const ns = await this.namespace('watchone');
    const start = (await this.core.listNamespacedConfigMap({ namespace: ns })).metadata.resourceVersion;
    await this.configmap(ns, 'mine');
    await this.configmap(ns, 'other');
    for (const name of ['mine', 'other']) {
      await this.core.patchNamespacedConfigMap({ name, namespace: ns, body: { data: { x: '1' } } },
        contentType(k8s.PatchStrategy.MergePatch));
    }
    const want = ['ADDED mine', 'MODIFIED mine'];
    const byField = await this.watchAll(`/api/v1/namespaces/${ns}/configmaps`,
      { resourceVersion: start, timeoutSeconds: 1, fieldSelector: 'metadata.name=mine' });
    check(same(byField.events.map((e) => `${e.type} ${e.obj.metadata.name}`), want), 'by field');
    const byPath = await this.watchAll(`/api/v1/watch/namespaces/${ns}/configmaps/mine`,
      { resourceVersion: start, timeoutSeconds: 1 });
    check(same(byPath.events.map((e) => `${e.type} ${e.obj.metadata.name}`), want), 'by path');
  }

  async test_crd_deletion_removes_its_objects() {
    const crd = {
      apiVersion: 'apiextensions.k8s.io/v1', kind: 'CustomResourceDefinition',
      metadata: { name: `gizmos.${WIDGETS}` },
      spec: {
        group: WIDGETS, scope: 'Namespaced',
        names: { plural: 'gizmos', singular: 'gizmo', kind: 'Gizmo', listKind: 'GizmoList' },
        versions: [{
          name: 'v1', served: true, storage: true,
          schema: { openAPIV3Schema: { type: 'object', 'x-kubernetes-preserve-unknown-fields': true } },
        }],
      },
    };
    await this.crds.createCustomResourceDefinition({ body: crd });
    const ns = await this.namespace('gizmos');
    const gizmos = { group: WIDGETS, version: 'v1', namespace: ns, plural: 'gizmos' };
    await this.custom.createNamespacedCustomObject({
      ...gizmos, body: { apiVersion: `${WIDGETS}/v1`, kind: 'Gizmo', metadata: { name: 'g' } },
    });
    const start = (await this.custom.listNamespacedCustomObject(gizmos)).metadata.resourceVersion;
    // A watch of the kind sees its objects go, then ends.
    const events = [];
    const ended = new Promise((resolve, reject) => {
      new k8s.Watch(this.kc).watch(`/apis/${WIDGETS}/v1/namespaces/${ns}/gizmos`, { resourceVersion: start, timeoutSeconds: 30 },
        (type, obj) => events.push(`${type} ${obj.metadata.name}`), (err) => (err ? reject(err) : resolve()))
        .then(() => this.crds.deleteCustomResourceDefinition({ name: crd.metadata.name }), reject);
    });
    const begun = Date.now();
    await ended;
    check(Date.now() - begun < 10000, 'the watch ended with its kind');
    check(same(events, ['DELETED g']), `events: ${events}`);
    await expectStatus(404, this.custom.listNamespacedCustomObject(gizmos));
    const discovery = await this.raw('GET', `/apis/${WIDGETS}/v1`);
    const kinds = JSON.parse(discovery.body).resources.map((r) => r.kind);
    check(kinds.includes('Widget') && !kinds.includes('Gizmo'), `still discovered: ${kinds}`);
    // Recreated, the kind starts empty.
    await this.crds.createCustomResourceDefinition({ body: crd });
    const items = (await this.custom.listNamespacedCustomObject(gizmos)).items;
    check(items.length === 0, `objects outlived their CRD: ${JSON.stringify(items)}`);
    await this.crds.deleteCustomResourceDefinition({ name: crd.metadata.name });
  }

  async test_force_only_for_apply() {
    const ns = await this.namespace('force');
    await this.configmap(ns, 'f');
    for (const force of [true, false]) {
      const e = await expectStatus(422, this.core.patchNamespacedConfigMap({ name: 'f', namespace: ns, body: { data: { a: 'b' } }, force },
        contentType(k8s.PatchStrategy.MergePatch)));
      check(e.message === 'PatchOptions.meta.k8s.io "" is invalid: force: Forbidden: may not be specified for non-apply patch',
        e.message);
    }
    check(!(await this.core.readNamespacedConfigMap({ name: 'f', namespace: ns })).data?.a, 'not patched');
  }

  async test_bookmark_before_the_deadline() {
    const ns = await this.namespace('bookmark');
    const rv = (await this.core.listNamespacedConfigMap({ namespace: ns })).metadata.resourceVersion;
    const p = `/api/v1/namespaces/${ns}/configmaps`;
    const w = await this.watchAll(p, { resourceVersion: rv, timeoutSeconds: 4, allowWatchBookmarks: true });
    check(same(w.events.map((e) => e.type), ['BOOKMARK']), `events: ${JSON.stringify(w.events)}`);
    check(w.events[0].at < w.took - 1.5, `bookmark at ${w.events[0].at}s of ${w.took}s`);
    check(w.took >= 3.5, `the watch ends at its timeout: ${w.took}s`);
    const short = await this.watchAll(p, { resourceVersion: rv, timeoutSeconds: 1, allowWatchBookmarks: true });
    check(short.events.length === 0, 'a watch too short for a bookmark');
  }
}

function startEmulator(binary, crds, workdir) {
  const args = ['serve', '--dir', workdir, '--controllers', 'none'];
  for (const c of crds) args.push('--crds', c);
  const proc = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    lines.once('line', (line) => {
      if (line.startsWith('ready ')) resolve(proc);
      else reject(new Error(`kube-emulator did not start: ${line}`));
    });
    proc.once('exit', (code) => reject(new Error(`kube-emulator exited with ${code}`)));
  });
}

function parseArgs(argv) {
  const opts = { emulator: '', crds: [], only: '' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--emulator') opts.emulator = argv[++i];
    else if (argv[i] === '--crds') opts.crds.push(argv[++i]);
    else if (argv[i] === '-k') opts.only = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.emulator) throw new Error('--emulator is required');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const workdir = fs.mkdtempSync(path.join(os.tmpdir(), 'conformance-js-'));
  const proc = await startEmulator(opts.emulator, opts.crds, workdir);
  const failed = [];
  let tests = [];
  try {
    const kc = new k8s.KubeConfig();
    kc.loadFromFile(path.join(workdir, 'kubeconfig'));
    const suite = new Suite(kc);
    tests = Object.getOwnPropertyNames(Suite.prototype)
      .filter((n) => n.startsWith('test_') && n.includes(opts.only))
      .sort();
    for (const name of tests) {
      const begun = Date.now();
      try {
        await suite[name]();
        console.log(`PASS ${name} (${((Date.now() - begun) / 1000).toFixed(2)}s)`);
      } catch (e) {
        failed.push(name);
        console.log(`FAIL ${name}: ${e.message}`);
        if (!(e instanceof Failure)) console.log(e.stack);
      }
    }
    console.log(`${tests.length - failed.length} passed, ${failed.length} failed`);
  } finally {
    proc.kill('SIGTERM');
    fs.rmSync(workdir, { recursive: true, force: true });
  }
  return failed.length > 0 || tests.length === 0 ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
