"""scripts/check-layers on small trees: which includes and files it refuses."""
import pytest

from project_scripts import load_script

CHECKER = load_script("check-layers")


@pytest.mark.parametrize("path, header, refusal", [
    # documents and the oplog are peers: neither includes the other
    ("storage/documents/a.cpp", "storage/oplog/b.hpp", "of its peer storage/oplog"),
    ("storage/oplog/a.cpp", "storage/documents/b.hpp", "of its peer storage/documents"),
    # each may include what lies below, and itself
    ("storage/documents/a.cpp", "storage/common/b.hpp", None),
    ("storage/oplog/a.cpp", "storage/oplog/b.hpp", None),
    ("storage/index/a.cpp", "storage/oplog/b.hpp", None),
    # never what lies above
    ("storage/index/a.cpp", "storage/query/b.hpp", "of the higher storage/query layer"),
    ("storage/common/a.hpp", "storage/documents/b.hpp", "of the higher storage/documents layer"),
    ("storage/oplog/a.cpp", "storage/recovery/b.hpp", "of the higher storage/recovery layer"),
    # python/ sees the storage through its public header only
    ("python/a.cpp", "storage/common/api.hpp", None),
    ("python/a.cpp", "storage/common/errors.hpp", "may include only storage/common/api.hpp"),
    ("python/a.cpp", "storage/write/frame.hpp", "may include only storage/common/api.hpp"),
    # a file of no layer is refused, whatever it includes
    ("storage/a.cpp", "storage/common/b.hpp", "belongs to no layer"),
])
def test_check_layers(tmp_path, path, header, refusal):
    source = tmp_path / path
    source.parent.mkdir(parents=True)
    source.write_text('#include "%s"\n' % header)
    found = CHECKER.check(str(tmp_path))
    if refusal is None:
        assert found == []
    else:
        assert len(found) == 1 and refusal in found[0], found
