#!/usr/bin/python3
"""Conformance of kube-emulator, driven by the official Kubernetes Python client.

Starts one emulator, runs every scenario against it with the client's typed
API classes and its dynamic client, and reports each scenario. Exit status 0
only when every scenario passes.

usage: python_client.py --emulator PATH [--crds PATH]... [-k NAME]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

try:
    import kubernetes
    from kubernetes import client, config, dynamic, watch
    from kubernetes.client.rest import ApiException
except ImportError as e:  # pragma: no cover - the suite cannot run at all
    sys.exit("python3-kubernetes is not installed (Debian package python3-kubernetes): %s" % e)

ADDONS = "addons.drel.dev"
WIDGETS = "test.drel.dev"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def expect_status(code, fn, *args, **kwargs):
    """Calls fn and returns the ApiException it must raise with this code."""
    try:
        fn(*args, **kwargs)
    except ApiException as e:
        check(e.status == code, "want HTTP %d, got %d: %s" % (code, e.status, e.body))
        return e
    raise Failure("want HTTP %d, the call succeeded" % code)


class Suite:
    def __init__(self, api_client):
        self.api = api_client
        self.core = client.CoreV1Api(api_client)
        self.custom = client.CustomObjectsApi(api_client)
        self.dyn = dynamic.DynamicClient(api_client)
        self.counter = 0

    def namespace(self, prefix):
        self.counter += 1
        name = "%s-%d" % (prefix, self.counter)
        self.core.create_namespace({"metadata": {"name": name}})
        return name

    def configmap(self, ns, name, labels=None, data=None):
        return self.core.create_namespaced_config_map(
            ns, {"metadata": {"name": name, "labels": labels or {}}, "data": data or {}})

    def widget(self, ns, name, size=1, finalizers=None):
        body = {"apiVersion": WIDGETS + "/v1", "kind": "Widget",
                "metadata": {"name": name}, "spec": {"size": size}}
        if finalizers:
            body["metadata"]["finalizers"] = finalizers
        return self.custom.create_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", body)


    def raw(self, method, path, body=None, content_type="application/json", query=None):
        """A request outside the typed API (the control API, older watch
        paths), through the client's ApiClient; answers (status, body)."""
        try:
            r = self.api.call_api(path, method, query_params=query or [],
                                  header_params={"Content-Type": content_type,
                                                 "Accept": "application/json"},
                                  body=body, auth_settings=["BearerToken"],
                                  _preload_content=False, _return_http_data_only=True)
            return r.status, r.data.decode()
        except ApiException as e:
            return e.status, e.body

    def status_of(self, e):
        return json.loads(e.body)

    # --- typed client, built-in kinds -------------------------------------

    def test_typed_create_get_list_replace(self):
        ns = self.namespace("typed")
        created = self.configmap(ns, "one", {"app": "web"}, {"k": "v"})
        check(created.metadata.uid and created.metadata.resource_version, "server fields set")
        got = self.core.read_namespaced_config_map("one", ns)
        check(got.data == {"k": "v"}, "read back: %s" % got.data)
        got.data["k"] = "w"
        replaced = self.core.replace_namespaced_config_map("one", ns, got)
        check(replaced.data["k"] == "w", "replaced")
        check(int(replaced.metadata.resource_version) > int(created.metadata.resource_version),
              "version rises")
        items = self.core.list_namespaced_config_map(ns).items
        check([i.metadata.name for i in items] == ["one"], "listed")
        check(items[0].kind is None or items[0].kind == "ConfigMap", "typed items decode")
        expect_status(404, self.core.read_namespaced_config_map, "missing", ns)
        e = expect_status(409, self.configmap, ns, "one")
        check("already exists" in e.body, e.body)

    def test_typed_patches(self):
        ns = self.namespace("patch")
        self.configmap(ns, "p", data={"a": "1", "b": "2"})
        # A dict is sent as a strategic merge patch.
        p = self.core.patch_namespaced_config_map("p", ns, {"data": {"b": None, "c": "3"}})
        check(p.data == {"a": "1", "c": "3"}, "strategic merge: %s" % p.data)
        # A list is sent as a JSON patch.
        p = self.core.patch_namespaced_config_map(
            "p", ns, [{"op": "replace", "path": "/data/a", "value": "9"}])
        check(p.data["a"] == "9", "json patch")
        expect_status(422, self.core.patch_namespaced_config_map, "p", ns,
                      [{"op": "test", "path": "/data/a", "value": "0"}])

    def test_deletes(self):
        ns = self.namespace("delete")
        for i in range(3):
            self.configmap(ns, "d%d" % i, {"group": "x" if i < 2 else "y"})
        status = self.core.delete_namespaced_config_map("d2", ns)
        check(status.status == "Success", "delete answers a Status")
        expect_status(404, self.core.delete_namespaced_config_map, "d2", ns)
        self.core.delete_collection_namespaced_config_map(ns, label_selector="group=x")
        check(self.core.list_namespaced_config_map(ns).items == [], "collection deleted")

    def test_dry_runs(self):
        ns = self.namespace("dry")
        self.configmap(ns, "keep", data={"k": "v"})
        rv = self.core.list_namespaced_config_map(ns).metadata.resource_version
        made = self.core.create_namespaced_config_map(
            ns, {"metadata": {"name": "ghost"}}, dry_run="All")
        check(made.metadata.name == "ghost", "dry-run create answers the object")
        expect_status(404, self.core.read_namespaced_config_map, "ghost", ns)
        p = self.core.patch_namespaced_config_map("keep", ns, {"data": {"k": "x"}}, dry_run="All")
        check(p.data["k"] == "x", "dry-run patch answers the result")
        self.core.delete_namespaced_config_map("keep", ns, dry_run="All")
        self.core.delete_collection_namespaced_config_map(ns, dry_run="All")
        kept = self.core.read_namespaced_config_map("keep", ns)
        check(kept.data["k"] == "v", "nothing persisted")
        after = self.core.list_namespaced_config_map(ns).metadata.resource_version
        check(after == rv, "no version moved: %s -> %s" % (rv, after))
        expect_status(422, self.core.create_namespaced_config_map, ns,
                      {"metadata": {"name": "x"}}, dry_run="Everything")

    def test_selectors(self):
        ns = self.namespace("select")
        self.configmap(ns, "a", {"tier": "web", "env": "prod"})
        self.configmap(ns, "b", {"tier": "db"})
        self.configmap(ns, "c", {"tier": "web", "env": "dev"})

        def names(**kw):
            return [i.metadata.name for i in self.core.list_namespaced_config_map(ns, **kw).items]
        check(names(label_selector="tier=web") == ["a", "c"], "equality")
        check(names(label_selector="tier in (web,db),env!=dev") == ["a", "b"], "set-based")
        check(names(label_selector="!env") == ["b"], "absence")
        check(names(field_selector="metadata.name=b") == ["b"], "field selector")
        check(names(field_selector="metadata.name!=b", label_selector="env") == ["a", "c"],
              "both")
        expect_status(400, self.core.list_namespaced_config_map, ns, label_selector="a in b")

    def test_pagination(self):
        ns = self.namespace("pages")
        for i in range(7):
            self.configmap(ns, "cm-%d" % i)
        seen, token, pages = [], None, 0
        while True:
            page = self.core.list_namespaced_config_map(ns, limit=3, _continue=token)
            seen += [i.metadata.name for i in page.items]
            pages += 1
            token = page.metadata._continue
            if not token:
                check(page.metadata.remaining_item_count is None, "no count on the last page")
                break
            check(page.metadata.remaining_item_count == 7 - len(seen),
                  "remaining %s" % page.metadata.remaining_item_count)
        check(pages == 3 and seen == ["cm-%d" % i for i in range(7)], "pages: %s" % seen)
        expect_status(400, self.core.list_namespaced_config_map, ns, limit=1, _continue="nope")

    def test_watch(self):
        ns = self.namespace("watch")
        start = self.core.list_namespaced_config_map(ns).metadata.resource_version
        self.configmap(ns, "w1", {"watched": "yes"})
        self.configmap(ns, "w2")
        self.core.patch_namespaced_config_map("w1", ns, {"data": {"x": "1"}})
        self.core.delete_namespaced_config_map("w2", ns)
        w = watch.Watch()
        events = [(e["type"], e["object"].metadata.name) for e in w.stream(
            self.core.list_namespaced_config_map, ns, resource_version=start, timeout_seconds=1)]
        check(events == [("ADDED", "w1"), ("ADDED", "w2"), ("MODIFIED", "w1"),
                         ("DELETED", "w2")], "events: %s" % events)
        labelled = [e["type"] for e in watch.Watch().stream(
            self.core.list_namespaced_config_map, ns, resource_version=start, timeout_seconds=1,
            label_selector="watched=yes")]
        check(labelled == ["ADDED", "MODIFIED"], "selected events: %s" % labelled)
        # Without a version the stream starts with the present objects.
        present = [e["object"].metadata.name for e in watch.Watch().stream(
            self.core.list_namespaced_config_map, ns, timeout_seconds=1)]
        check(present == ["w1"], "initial events: %s" % present)

    def test_conflicts(self):
        ns = self.namespace("conflict")
        cm = self.configmap(ns, "c", data={"v": "1"})
        cm.data["v"] = "2"
        self.core.replace_namespaced_config_map("c", ns, cm)
        cm.data["v"] = "3"
        e = expect_status(409, self.core.replace_namespaced_config_map, "c", ns, cm)
        check("the object has been modified" in e.body, e.body)

    # --- custom resources ---------------------------------------------------

    def test_custom_objects_and_finalizers(self):
        ns = self.namespace("custom")
        w = self.widget(ns, "held", finalizers=["test.drel.dev/keep"])
        check(w["spec"]["color"] == "red", "schema default applied")
        check(w["metadata"]["generation"] == 1, "generation starts at 1")
        self.custom.delete_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "held")
        held = self.custom.get_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "held")
        check("deletionTimestamp" in held["metadata"], "held by its finalizer")
        e = expect_status(422, self.custom.patch_namespaced_custom_object, WIDGETS, "v1", ns,
                          "widgets", "held", {"metadata": {"finalizers": ["a.dev/b"]}})
        check("no new finalizers" in e.body, e.body)
        self.custom.patch_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "held",
                                                   {"metadata": {"finalizers": None}})
        expect_status(404, self.custom.get_namespaced_custom_object, WIDGETS, "v1", ns,
                      "widgets", "held")

    def test_status_subresource(self):
        ns = self.namespace("status")
        self.widget(ns, "s", 2)
        out = self.custom.patch_namespaced_custom_object_status(
            WIDGETS, "v1", ns, "widgets", "s", {"status": {"phase": "Up"}, "spec": {"size": 9}})
        check(out["status"] == {"phase": "Up"}, "status written")
        check(out["spec"]["size"] == 2, "the status write leaves the spec")
        cur = self.custom.get_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "s")
        cur["status"] = {"phase": "Down"}
        cur["spec"]["size"] = 3
        out = self.custom.replace_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "s", cur)
        check(out["status"] == {"phase": "Up"}, "the main resource leaves the status")
        check(out["spec"]["size"] == 3 and out["metadata"]["generation"] == 2, "spec written")

    def test_dynamic_client(self):
        ns = self.namespace("dynamic")
        releases = self.dyn.resources.get(api_version=ADDONS + "/v1alpha1", kind="AddonRelease")
        body = {"apiVersion": ADDONS + "/v1alpha1", "kind": "AddonRelease",
                "metadata": {"name": "metrics.1.0.0", "labels": {"v": "1"}},
                "spec": {"addonRef": {"name": "metrics"}, "version": "1.0.0"}}
        made = releases.create(body=body, namespace=ns)
        check(made.spec.version == "1.0.0", "created")
        got = releases.get(name="metrics.1.0.0", namespace=ns)
        check(got.metadata.uid == made.metadata.uid, "read back")
        listed = releases.get(namespace=ns, label_selector="v=1")
        check([i.metadata.name for i in listed.items] == ["metrics.1.0.0"], "listed")
        patched = releases.patch(name="metrics.1.0.0", namespace=ns,
                                 body={"spec": {"upgradeStrategy": {"stage": "Pre"}}},
                                 content_type="application/merge-patch+json")
        check(patched.spec.upgradeStrategy.stage == "Pre", "merge patch")
        check(patched.metadata.generation == 2, "spec change bumps the generation")
        again = releases.patch(name="metrics.1.0.0", namespace=ns,
                               body=[{"op": "add", "path": "/metadata/labels/w", "value": "2"}],
                               content_type="application/json-patch+json")
        check(again.metadata.generation == 2, "a label change keeps the generation")
        # A strategic merge patch is for built-in kinds only.
        try:
            releases.patch(name="metrics.1.0.0", namespace=ns, body={"spec": {}})
            raise Failure("strategic merge patch of a custom resource succeeded")
        except kubernetes.dynamic.exceptions.DynamicApiError as e:
            check(e.status == 415, "want 415, got %s" % e.status)
        # The typed schema refuses a mistyped version.
        bad = dict(body, metadata={"name": "metrics.bad"},
                   spec={"addonRef": {"name": "metrics"}, "version": 2})
        try:
            releases.create(body=bad, namespace=ns)
            raise Failure("a numeric version was accepted")
        except kubernetes.dynamic.exceptions.DynamicApiError as e:
            check(e.status == 422, "want 422, got %s" % e.status)
            message = json.loads(e.body)["message"]
            check(message == 'AddonRelease.addons.drel.dev "metrics.bad" is invalid: '
                  'spec.version: Invalid value: "integer": spec.version in body must be of '
                  'type string: "integer"', message)
        releases.delete(name="metrics.1.0.0", namespace=ns)
        check(releases.get(namespace=ns).items == [], "deleted")

    def test_dynamic_builtin_and_crds(self):
        crds = self.dyn.resources.get(api_version="apiextensions.k8s.io/v1",
                                      kind="CustomResourceDefinition")
        names = [i.metadata.name for i in crds.get().items]
        check("addoninstalls.addons.drel.dev" in names, "CRDs listed: %s" % names)
        cms = self.dyn.resources.get(api_version="v1", kind="ConfigMap")
        ns = self.namespace("dynbuiltin")
        cms.create(body={"metadata": {"name": "x"}, "data": {"a": "b"}}, namespace=ns)
        p = cms.patch(name="x", namespace=ns, body={"data": {"c": "d"}})
        check(dict(p.data) == {"a": "b", "c": "d"}, "strategic merge of a built-in kind")

    # --- what a real server answers where a simpler one would differ -------

    def test_server_side_apply_refused(self):
        ns = self.namespace("apply")
        cms = self.dyn.resources.get(api_version="v1", kind="ConfigMap")
        # This client sends an apply patch only as text.
        body = json.dumps({"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "a"}})
        try:
            cms.server_side_apply(body=body, name="a", namespace=ns, field_manager="conformance")
            raise Failure("server-side apply succeeded")
        except kubernetes.dynamic.exceptions.DynamicApiError as e:
            check(e.status == 415, "want 415, got %s" % e.status)
            message = json.loads(e.body)["message"]
            check(message.startswith("server-side apply is not supported by this server"), message)
        expect_status(404, self.core.read_namespaced_config_map, "a", ns)

    def test_pagination_reads_a_snapshot(self):
        ns = self.namespace("snapshot")
        for i in range(5):
            self.configmap(ns, "cm-%d" % i)
        first = self.core.list_namespaced_config_map(ns, limit=2)
        # After the first page: one not yet listed goes, one is changed, one is added.
        self.core.delete_namespaced_config_map("cm-3", ns)
        self.core.patch_namespaced_config_map("cm-2", ns, {"data": {"late": "yes"}})
        self.configmap(ns, "cm-9")
        rest = self.core.list_namespaced_config_map(ns, limit=10, _continue=first.metadata._continue)
        check(rest.metadata.resource_version == first.metadata.resource_version,
              "pages share the first one's version")
        names = [i.metadata.name for i in rest.items]
        check(names == ["cm-2", "cm-3", "cm-4"], "as of the first page: %s" % names)
        check(not rest.items[0].data, "cm-2 as it was: %s" % rest.items[0].data)
        # Once that version's history is compacted, the token has expired.
        again = self.core.list_namespaced_config_map(ns, limit=2)
        self.configmap(ns, "cm-10")
        status, _ = self.raw("POST", "/emulator/v1/compact")
        check(status == 200, "compacted")
        e = expect_status(410, self.core.list_namespaced_config_map, ns, limit=2,
                          _continue=again.metadata._continue)
        check(self.status_of(e)["reason"] == "Expired", e.body)

    def test_failing_json_patch(self):
        ns = self.namespace("jsonpatch")
        self.configmap(ns, "p", data={"a": "1"})
        for ops in ([{"op": "test", "path": "/data/a", "value": "0"}],
                    [{"op": "remove", "path": "/data/missing"}],
                    [{"op": "replace", "path": "/nothing/here", "value": 1}]):
            e = expect_status(422, self.core.patch_namespaced_config_map, "p", ns, ops)
            status = self.status_of(e)
            check(status["reason"] == "Invalid" and status["details"] == {}, e.body)
            check(status["message"] ==
                  "the server rejected our request due to an error in our request", e.body)
        check(self.core.read_namespaced_config_map("p", ns).data == {"a": "1"}, "unchanged")

    def test_create_in_terminating_namespace(self):
        ns = self.namespace("ending")
        self.widget(ns, "held", finalizers=["test.drel.dev/keep"])
        self.core.delete_namespace(ns)
        check(self.core.read_namespace(ns).status.phase == "Terminating", "terminating")
        e = expect_status(403, self.configmap, ns, "late")
        status = self.status_of(e)
        check(status["reason"] == "Forbidden", e.body)
        check(status["message"] == 'configmaps "late" is forbidden: unable to create new content '
              'in namespace %s because it is being terminated' % ns, status["message"])
        check(status["details"]["causes"] == [
            {"reason": "NamespaceTerminating", "message": "namespace %s is being terminated" % ns,
             "field": "metadata.namespace"}], status["details"])
        self.custom.patch_namespaced_custom_object(WIDGETS, "v1", ns, "widgets", "held",
                                                   {"metadata": {"finalizers": None}})
        expect_status(404, self.core.read_namespace, ns)

    def test_field_selectors_per_kind(self):
        ns = self.namespace("fields")
        for name, kind in (("o", "Opaque"), ("t", "kubernetes.io/tls"), ("d", "")):
            body = {"metadata": {"name": name}, "data": {}}
            if kind == "kubernetes.io/tls":
                body["data"] = {"tls.crt": "", "tls.key": ""}
            if kind:
                body["type"] = kind
            self.core.create_namespaced_secret(ns, body)

        def secrets(selector):
            return sorted(i.metadata.name for i in
                          self.core.list_namespaced_secret(ns, field_selector=selector).items)
        check(secrets("type=Opaque") == ["d", "o"], "by type: %s" % secrets("type=Opaque"))
        check(secrets("type!=Opaque,metadata.name=t") == ["t"], "combined")
        active = [n.metadata.name for n in
                  self.core.list_namespace(field_selector="status.phase=Active").items]
        check(ns in active and "default" in active, "namespaces by phase")
        check(self.core.list_namespace(field_selector="status.phase=Terminating").items == [],
              "none terminating")
        for fn, args, selector in (
                (self.core.list_namespaced_config_map, (ns,), "type=Opaque"),
                (self.core.list_namespace, (), "metadata.namespace=x"),
                (self.core.list_namespaced_secret, (ns,), "status.phase=x")):
            e = expect_status(400, fn, *args, field_selector=selector)
            check(self.status_of(e)["message"] ==
                  "field label not supported: " + selector.split("=")[0], e.body)

    def test_delete_with_stale_precondition(self):
        ns = self.namespace("precondition")
        cm = self.configmap(ns, "c", data={"v": "1"})
        self.core.patch_namespaced_config_map("c", ns, {"data": {"v": "2"}})
        now = self.core.read_namespaced_config_map("c", ns).metadata.resource_version
        stale = cm.metadata.resource_version
        e = expect_status(409, self.core.delete_namespaced_config_map, "c", ns,
                          body=client.V1DeleteOptions(
                              preconditions=client.V1Preconditions(resource_version=stale)))
        status = self.status_of(e)
        check(status["reason"] == "Conflict", e.body)
        check(status["message"] == 'Operation cannot be fulfilled on ConfigMap "c": the '
              'ResourceVersion in the precondition (%s) does not match the ResourceVersion in '
              'record (%s). The object might have been modified' % (stale, now),
              status["message"])
        check(status["details"] == {"name": "c", "kind": "ConfigMap"}, status["details"])
        self.core.delete_namespaced_config_map(
            "c", ns, body=client.V1DeleteOptions(
                preconditions=client.V1Preconditions(resource_version=now)))

    def test_watch_of_one_object(self):
        ns = self.namespace("watchone")
        start = self.core.list_namespaced_config_map(ns).metadata.resource_version
        self.configmap(ns, "mine")
        self.configmap(ns, "other")
        self.core.patch_namespaced_config_map("mine", ns, {"data": {"x": "1"}})
        self.core.patch_namespaced_config_map("other", ns, {"data": {"x": "1"}})
        by_field = [(e["type"], e["object"].metadata.name) for e in watch.Watch().stream(
            self.core.list_namespaced_config_map, ns, resource_version=start, timeout_seconds=1,
            field_selector="metadata.name=mine")]
        check(by_field == [("ADDED", "mine"), ("MODIFIED", "mine")], "by field: %s" % by_field)
        status, text = self.raw("GET", "/api/v1/watch/namespaces/%s/configmaps/mine" % ns,
                                query=[("resourceVersion", start), ("timeoutSeconds", "1")])
        check(status == 200, "watch path: %s %s" % (status, text))
        events = [json.loads(line) for line in text.splitlines() if line]
        check([(e["type"], e["object"]["metadata"]["name"]) for e in events] ==
              [("ADDED", "mine"), ("MODIFIED", "mine")], "by path: %s" % text)

    def test_crd_deletion_removes_its_objects(self):
        crds = client.ApiextensionsV1Api(self.api)
        crd = {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
               "metadata": {"name": "gizmos.test.drel.dev"},
               "spec": {"group": WIDGETS, "scope": "Namespaced",
                        "names": {"plural": "gizmos", "singular": "gizmo", "kind": "Gizmo",
                                  "listKind": "GizmoList"},
                        "versions": [{"name": "v1", "served": True, "storage": True,
                                      "schema": {"openAPIV3Schema": {
                                          "type": "object",
                                          "x-kubernetes-preserve-unknown-fields": True}}}]}}
        crds.create_custom_resource_definition(crd)
        ns = self.namespace("gizmos")
        self.custom.create_namespaced_custom_object(
            WIDGETS, "v1", ns, "gizmos",
            {"apiVersion": WIDGETS + "/v1", "kind": "Gizmo", "metadata": {"name": "g"}})
        start = self.custom.list_namespaced_custom_object(
            WIDGETS, "v1", ns, "gizmos")["metadata"]["resourceVersion"]
        crds.delete_custom_resource_definition("gizmos.test.drel.dev")
        expect_status(404, self.custom.list_namespaced_custom_object, WIDGETS, "v1", ns, "gizmos")
        status, text = self.raw("GET", "/apis/%s/v1" % WIDGETS)
        kinds = [r["kind"] for r in json.loads(text)["resources"]]
        check(status == 200 and "Widget" in kinds and "Gizmo" not in kinds,
              "still discovered: %s" % kinds)
        # Recreated, the kind starts empty.
        crds.create_custom_resource_definition(crd)
        items = self.custom.list_namespaced_custom_object(WIDGETS, "v1", ns, "gizmos")["items"]
        check(items == [], "objects outlived their CRD: %s" % items)
        check(start, "listed before")
        crds.delete_custom_resource_definition("gizmos.test.drel.dev")

    def test_force_only_for_apply(self):
        ns = self.namespace("force")
        self.configmap(ns, "f")
        for force in (True, False):
            e = expect_status(422, self.core.patch_namespaced_config_map, "f", ns,
                              {"data": {"a": "b"}}, force=force)
            check(self.status_of(e)["message"] == 'PatchOptions.meta.k8s.io "" is invalid: force: '
                  'Forbidden: may not be specified for non-apply patch', e.body)
        check(not self.core.read_namespaced_config_map("f", ns).data, "not patched")

    def test_bookmark_before_the_deadline(self):
        ns = self.namespace("bookmark")
        rv = self.core.list_namespaced_config_map(ns).metadata.resource_version
        begun = time.monotonic()
        seen = []
        for e in watch.Watch().stream(self.core.list_namespaced_config_map, ns,
                                      resource_version=rv, timeout_seconds=4,
                                      allow_watch_bookmarks=True):
            seen.append((e["type"], time.monotonic() - begun))
        took = time.monotonic() - begun
        check([t for t, _ in seen] == ["BOOKMARK"], "events: %s" % seen)
        check(seen[0][1] < took - 1.5, "bookmark at %.1fs of %.1fs" % (seen[0][1], took))
        check(took >= 3.5, "the watch ends at its timeout: %.1fs" % took)
        short = [e["type"] for e in watch.Watch().stream(
            self.core.list_namespaced_config_map, ns, resource_version=rv, timeout_seconds=1,
            allow_watch_bookmarks=True)]
        check(short == [], "a watch too short for a bookmark: %s" % short)


def start_emulator(binary, crds, workdir):
    args = [binary, "serve", "--dir", workdir, "--controllers", "none"]
    for c in crds:
        args += ["--crds", c]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("ready "):
        proc.kill()
        sys.exit("kube-emulator did not start: %s%s" % (line, proc.stderr.read()))
    return proc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--crds", action="append", default=[])
    ap.add_argument("-k", dest="only", default="")
    opts = ap.parse_args()
    workdir = tempfile.mkdtemp(prefix="conformance-")
    proc = start_emulator(opts.emulator, opts.crds, workdir)
    failed = []
    try:
        api_client = config.new_client_from_config(config_file=os.path.join(workdir, "kubeconfig"))
        suite = Suite(api_client)
        tests = [n for n in sorted(dir(suite)) if n.startswith("test_") and opts.only in n]
        for name in tests:
            begun = time.monotonic()
            try:
                getattr(suite, name)()
                print("PASS %s (%.2fs)" % (name, time.monotonic() - begun))
            except Exception as e:  # report every failure, run on
                failed.append(name)
                print("FAIL %s: %s" % (name, e))
                if not isinstance(e, Failure):
                    traceback.print_exc()
        print("%d of %d scenarios passed" % (len(tests) - len(failed), len(tests)))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
