"""The in-memory model that kill tests judge a reopened home against.

A `Model` holds what a home should contain after a sequence of workload
operations: its collections, their documents and their indexes. The workload
child keeps one to choose sensible operations; the checking parent replays the
acknowledgement journal on one to find the prefix of operations whose state
the reopened home shows. `replay_oplog` rebuilds the same picture from a
home's oplog entries alone, so that the oplog can be held against the
documents.

Operations are JSON-ready dicts (they travel through the journal); documents
hold small integers and strings only. Documents read back from a home are
decoded by `decode_bson`, which keeps what tells BSON values apart (a 64-bit
integer stays an `Int64`), so that a document's `repr` is a faithful key.
"""
import struct

from bson.int64 import Int64

ID_INDEX = "_id_"
ID_KEY = [["_id", 1]]


def canonical(doc):
    """A text that tells documents apart by field order, values and types."""
    return repr(doc)


def doc_digest(doc):
    return hash(canonical(doc))


# --- BSON, decoded ---------------------------------------------------------------------------
#
# The workload's documents and the oplog's entries use few types; this decoder
# reads those several times faster than the pure-Python bson package, which
# matters once a home holds tens of thousands of them.

_INT32 = struct.Struct("<i")
_INT64 = struct.Struct("<q")
_DOUBLE = struct.Struct("<d")
_UINT32_PAIR = struct.Struct("<II")


def _read_document(data, pos, as_array):
    end = pos + _INT32.unpack_from(data, pos)[0] - 1
    pos += 4
    items = []
    while pos < end:
        kind = data[pos]
        name_end = data.index(b"\0", pos + 1)
        name = data[pos + 1 : name_end].decode("utf-8")
        pos = name_end + 1
        if kind == 0x10:
            value = _INT32.unpack_from(data, pos)[0]
            pos += 4
        elif kind == 0x02:
            length = _INT32.unpack_from(data, pos)[0]
            value = data[pos + 4 : pos + 3 + length].decode("utf-8")
            pos += 4 + length
        elif kind in (0x03, 0x04):
            value, pos = _read_document(data, pos, kind == 0x04)
        elif kind == 0x12:
            value = Int64(_INT64.unpack_from(data, pos)[0])
            pos += 8
        elif kind == 0x01:
            value = _DOUBLE.unpack_from(data, pos)[0]
            pos += 8
        elif kind == 0x05:
            length = _INT32.unpack_from(data, pos)[0]
            value = ("binary", data[pos + 4], bytes(data[pos + 5 : pos + 5 + length]))
            pos += 5 + length
        elif kind == 0x11:
            increment, seconds = _UINT32_PAIR.unpack_from(data, pos)
            value = ("timestamp", seconds, increment)
            pos += 8
        elif kind == 0x09:
            value = ("datetime", _INT64.unpack_from(data, pos)[0])
            pos += 8
        elif kind == 0x08:
            value = data[pos] != 0
            pos += 1
        elif kind == 0x0A:
            value = None
        else:
            raise ValueError("BSON type 0x%02x is not used by the kill tests" % kind)
        items.append((name, value))
    if as_array:
        return [value for _, value in items], end + 1
    return dict(items), end + 1


def decode_bson(data):
    return _read_document(data, 0, False)[0]


def index_spec(name, key):
    """The listing of an index as `list_indexes` gives it, decoded."""
    return {"v": 2, "key": dict(key), "name": name}


def ns_text(ns):
    return "%s.%s" % tuple(ns)


class Collection:
    """Documents by `_id` (insertion order kept) and indexes by name."""

    __slots__ = ("docs", "indexes", "digests", "digest")

    def __init__(self):
        self.docs = {}
        self.indexes = {ID_INDEX: ID_KEY}
        self.digests = {}
        self.digest = 0  # sum of the document digests: order does not count

    def put(self, doc):
        doc_id = doc["_id"]
        if doc_id in self.docs:
            self.digest -= self.digests[doc_id]
        self.docs[doc_id] = doc
        self.digests[doc_id] = doc_digest(doc)
        self.digest += self.digests[doc_id]

    def remove(self, doc_id):
        del self.docs[doc_id]
        self.digest -= self.digests.pop(doc_id)

    def key(self):
        """What identifies the collection's content, cheaply compared."""
        indexes = tuple(sorted((name, tuple(map(tuple, key))) for name, key in self.indexes.items()))
        return (len(self.docs), self.digest & (2**64 - 1), indexes)


class Model:
    """The state a home should hold; `apply` gives each operation's result."""

    def __init__(self):
        self.collections = {}

    def copy(self):
        # Documents are never changed in place, only replaced: sharing them is safe.
        other = Model()
        for ns, coll in self.collections.items():
            twin = other.collections[ns] = Collection()
            twin.docs = dict(coll.docs)
            twin.indexes = dict(coll.indexes)
            twin.digests = dict(coll.digests)
            twin.digest = coll.digest
        return other

    def state_key(self):
        return tuple(sorted((ns, coll.key()) for ns, coll in self.collections.items()))

    def existing(self):
        return sorted(self.collections)

    def _ensure(self, ns):
        return self.collections.setdefault(ns, Collection())

    def apply(self, op):
        """Applies one operation; returns the result the store should give."""
        kind = op["kind"]
        ns = tuple(op["ns"]) if "ns" in op else None
        coll = self.collections.get(ns)
        if kind == "insert_one":
            self._ensure(ns).put(op["doc"])
            return {"ok": True}
        if kind == "insert_many":
            target = self._ensure(ns)
            for doc in op["docs"]:
                target.put(doc)
            return {"inserted": len(op["docs"]), "errors": 0}
        if kind == "update_many":
            # The update creates a missing collection before it looks for matches.
            coll = self._ensure(ns)
            matched = 0
            for doc in list(coll.docs.values()):
                if doc["g"] == op["g"]:
                    changed = dict(doc)
                    changed["n"] += 1
                    if op["tag"] is not None:
                        changed["t"] = op["tag"]
                    coll.put(changed)
                    matched += 1
            return {"matched": matched, "modified": matched}
        if kind == "delete_many":
            doomed = [i for i, doc in coll.docs.items() if doc["g"] == op["g"]] if coll else []
            for doc_id in doomed:
                coll.remove(doc_id)
            return {"deleted": len(doomed)}
        if kind == "create_collection":
            if coll:
                return {"created": False}
            self._ensure(ns)
            return {"created": True}
        if kind == "drop_collection":
            return {"dropped": self.collections.pop(ns, None) is not None}
        if kind == "create_index":
            target = self._ensure(ns)
            if op["name"] in target.indexes:
                return {"created": False}
            target.indexes[op["name"]] = op["key"]
            return {"created": True}
        if kind == "drop_index":
            if coll is None or op["name"] not in coll.indexes:
                return {"dropped": False}
            del coll.indexes[op["name"]]
            return {"dropped": True}
        if kind == "rename":
            return self._rename(ns, tuple(op["to"]), op["drop_target"])
        if kind == "drop_database":
            for name in [n for n in self.collections if n[0] == op["db"]]:
                del self.collections[name]
            return {}
        raise ValueError("unknown operation kind %r" % kind)

    def _rename(self, src, dst, drop_target):
        if src not in self.collections:
            return {"ok": False, "message": "source namespace does not exist: " + ns_text(src)}
        if src == dst:
            return {"ok": True, "message": None}
        if dst in self.collections and not drop_target:
            return {"ok": False, "message": "target namespace exists: " + ns_text(dst)}
        self.collections[dst] = self.collections.pop(src)
        return {"ok": True, "message": None}


# --- the reopened home ---------------------------------------------------------------------


class Observed:
    """A home as a reader saw it: decoded documents and index listings."""

    def __init__(self, dump):
        self.collections = {}
        self.duplicates = []
        self.uuids = {}  # the catalog's uuid of each collection that has one
        for ns, content in dump["collections"].items():
            uuid = decode_bson(content["options"]).get("uuid") if "options" in content else None
            if isinstance(uuid, tuple):
                self.uuids[ns] = uuid[2].hex()
            coll = Collection()
            coll.indexes = {}
            for raw in content["indexes"]:
                spec = decode_bson(raw)
                coll.indexes[spec["name"]] = [[f, d] for f, d in spec["key"].items()]
            self.collections[ns] = coll
            for raw in content["docs"]:
                doc = decode_bson(raw)
                if doc.get("_id") in coll.docs:
                    self.duplicates.append((ns, doc.get("_id")))
                coll.put(doc)
        self.index_specs = {
            ns: [decode_bson(raw) for raw in content["indexes"]]
            for ns, content in dump["collections"].items()
        }

    def state_key(self):
        return tuple(sorted((ns, coll.key()) for ns, coll in self.collections.items()))


def model_from_dump(dump):
    """A model holding what a reader saw (the workload's starting point)."""
    model = Model()
    model.collections = Observed(dump).collections
    return model


def _sample(values, limit=4):
    values = sorted(values, key=repr)
    text = ", ".join(repr(v) for v in values[:limit])
    return text + (", ..." if len(values) > limit else "")


def differences(expected, observed, expected_name="expected", observed_name="reopened"):
    """Lines telling how two collection maps differ (empty when they agree)."""
    lines = []
    for ns in sorted(set(expected) | set(observed)):
        want, got = expected.get(ns), observed.get(ns)
        name = ns_text(ns)
        if got is None:
            lines.append("%s: missing from the %s home (%s has %d documents)"
                         % (name, observed_name, expected_name, len(want.docs)))
            continue
        if want is None:
            lines.append("%s: present in the %s home with %d documents, absent from %s"
                         % (name, observed_name, len(got.docs), expected_name))
            continue
        if want.indexes != got.indexes:
            lines.append("%s: indexes %s, %s has %s"
                         % (name, sorted(got.indexes), expected_name, sorted(want.indexes)))
        only_expected = set(want.docs) - set(got.docs)
        only_observed = set(got.docs) - set(want.docs)
        changed = [i for i in set(want.docs) & set(got.docs)
                   if canonical(want.docs[i]) != canonical(got.docs[i])]
        if only_expected:
            lines.append("%s: %d documents missing (_id %s)"
                         % (name, len(only_expected), _sample(only_expected)))
        if only_observed:
            lines.append("%s: %d documents too many (_id %s)"
                         % (name, len(only_observed), _sample(only_observed)))
        if changed:
            first = sorted(changed, key=repr)[0]
            lines.append("%s: %d documents differ, e.g. %s: %s, %s has %s"
                         % (name, len(changed), first, got.docs[first], expected_name,
                            want.docs[first]))
    return lines


# --- the oplog -------------------------------------------------------------------------------


def _with_path_set(doc, parts, value):
    """A copy of `doc` with the dotted path set (the original is shared)."""
    changed = dict(doc)
    if len(parts) == 1:
        changed[parts[0]] = value
    else:
        inner = changed.get(parts[0])
        changed[parts[0]] = _with_path_set(inner if isinstance(inner, dict) else {}, parts[1:], value)
    return changed


def _with_path_removed(doc, parts):
    if parts[0] not in doc:
        return doc
    changed = dict(doc)
    if len(parts) == 1:
        del changed[parts[0]]
    elif isinstance(changed[parts[0]], dict):
        changed[parts[0]] = _with_path_removed(changed[parts[0]], parts[1:])
    return changed


class _Replayed(Collection):
    __slots__ = ("uuid",)

    def __init__(self, uuid):
        super().__init__()
        self.uuid = uuid


def replay_oplog(entries):
    """The collections that a home's oplog entries describe, replayed from an
    empty home, and the lines telling where the entries contradict
    themselves (a write to a document that is not there, a collection
    created twice, an entry naming another collection's uuid), each with a
    short tag of its kind."""
    colls = {}
    problems = []

    def note(seq, text, tag="oplog entries contradict each other"):
        if len(problems) < 20:
            problems.append((tag, "oplog seq %d: %s" % (seq, text)))

    def owner(seq, ns, uuid, create):
        coll = colls.get(ns)
        if coll is None:
            if not create:
                note(seq, "names %s, which does not exist" % ns_text(ns))
                return None
            coll = colls[ns] = _Replayed(uuid)
        if uuid is not None:
            if coll.uuid is None:
                coll.uuid = uuid
            elif coll.uuid != uuid:
                note(seq, "uuid %s differs from %s's uuid %s" % (uuid, ns_text(ns), coll.uuid),
                     "oplog uuid changes within a collection's life")
                coll.uuid = uuid  # told once per change
        return coll

    for seq, entry in entries:
        op, ui = entry.get("op"), entry.get("ui")
        if isinstance(ui, tuple):
            ui = ui[2].hex()
        if op in ("i", "u", "d"):
            db, _, name = entry["ns"].partition(".")
            ns = (db, name)
            coll = owner(seq, ns, ui, create=(op == "i"))
            if coll is None:
                continue
            if op == "i":
                doc = entry["o"]
                if doc["_id"] in coll.docs:
                    note(seq, "inserts _id %r into %s, which holds it" % (doc["_id"], ns_text(ns)))
                coll.put(doc)
                continue
            doc_id = entry["o2"]["_id"] if op == "u" else entry["o"]["_id"]
            if doc_id not in coll.docs:
                note(seq, "%s of _id %r, absent from %s" % (op, doc_id, ns_text(ns)))
                continue
            if op == "d":
                coll.remove(doc_id)
                continue
            change = entry["o"]
            if change.get("$v") == 2 and isinstance(change.get("diff"), dict):
                doc = coll.docs[doc_id]
                for path, value in change["diff"].get("updatedFields", {}).items():
                    doc = _with_path_set(doc, path.split("."), value)
                for path in change["diff"].get("removedFields", []):
                    doc = _with_path_removed(doc, path.split("."))
                if change["diff"].get("truncatedArrays"):
                    note(seq, "truncates arrays, which the workload never does")
            else:
                doc = change
            coll.put(doc)
        elif op == "c":
            db = entry["ns"][: -len(".$cmd")]
            command = entry["o"]
            if "create" in command:
                ns = (db, command["create"])
                if ns in colls:
                    note(seq, "creates %s, which exists" % ns_text(ns))
                colls[ns] = _Replayed(ui)
            elif "drop" in command:
                ns = (db, command["drop"])
                if owner(seq, ns, ui, create=False) is not None:
                    del colls[ns]
            elif "renameCollection" in command:
                src = tuple(command["renameCollection"].split(".", 1))
                dst = tuple(command["to"].split(".", 1))
                coll = owner(seq, src, ui, create=False)
                if coll is None:
                    continue
                if dst in colls:
                    note(seq, "renames onto %s, which exists" % ns_text(dst))
                coll = colls[dst] = colls.pop(src)
                coll.uuid = None  # the target's uuid is the next entry's
            elif "createIndexes" in command:
                coll = owner(seq, (db, command["createIndexes"]), ui, create=True)
                for spec in command["indexes"]:
                    coll.indexes[spec["name"]] = [[f, d] for f, d in spec["key"].items()]
            elif "dropIndexes" in command:
                coll = owner(seq, (db, command["dropIndexes"]), ui, create=False)
                if coll is not None and coll.indexes.pop(command["index"], None) is None:
                    note(seq, "drops index %s, which does not exist" % command["index"])
            elif "dropDatabase" in command:
                left = [ns for ns in colls if ns[0] == db]
                if left:
                    note(seq, "drops database %s, which still holds %s"
                         % (db, [ns_text(ns) for ns in left]))
                for ns in left:
                    del colls[ns]
            else:
                note(seq, "unknown command %r" % command)
        elif op != "n":
            note(seq, "unknown kind %r" % op)
    return colls, problems
