"""The module surface: names, docstrings, the class and the exception."""
import importlib
import subprocess
import threading
import time

import pytest

import _orvandel_storage as native
from conftest import run_python


def test_module_names_and_doc():
    assert native.__doc__ == (
        "Native storage layer for OrvandelDB (Phase 4): WiredTiger-backed collections / "
        "documents / indexes / oplog, behind the BSON byte seam."
    )
    assert native.__all__ == ["__doc__", "NativeStorage", "EngineFallback"]
    assert importlib.import_module("_orvandel_storage") is native
    public = {name for name in dir(native) if not name.startswith("__")}
    assert public == {"NativeStorage", "EngineFallback"}


def test_the_shared_object_exports_only_its_init_function():
    # Any other symbol could bind to a same-named one of another extension
    # module in the process.
    listed = subprocess.run(["nm", "-D", "--defined-only", native.__file__],
                            capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == ["PyInit__orvandel_storage"]


def test_engine_fallback_type():
    assert issubclass(native.EngineFallback, Exception)
    assert native.EngineFallback.__module__ == "_orvandel_storage"
    assert native.EngineFallback.__name__ == "EngineFallback"


def test_class_surface():
    cls = native.NativeStorage
    assert cls.__name__ == "NativeStorage"
    assert cls.__doc__ == "A WiredTiger-backed OrvandelDB storage handle (the Native `Storage`)."
    assert cls.__text_signature__ == "(home)"
    assert cls.open_with_config.__doc__ == "Open with an explicit WiredTiger config string."
    assert cls.open_with_config.__text_signature__ == "(home, config)"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_or_weakref(store):
    import weakref

    with pytest.raises(AttributeError):
        store.__dict__
    with pytest.raises(TypeError):
        weakref.ref(store)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "NativeStorage.__new__() missing 1 required positional argument: 'home'"),
        ((1,), {}, "argument 'home': 'int' object cannot be converted to 'str'"),
        (("a", "b"), {}, "NativeStorage.__new__() takes 1 positional arguments but 2 were given"),
        ((), {"homes": "x"}, "NativeStorage.__new__() got an unexpected keyword argument 'homes'"),
        (("a",), {"home": "b"}, "NativeStorage.__new__() got multiple values for argument 'home'"),
    ],
)
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        native.NativeStorage(*args, **kwargs)
    assert str(info.value) == message


def test_open_with_config_and_reopen(home):
    store = native.NativeStorage.open_with_config(home, "create")
    del store
    # Release closed the home: it opens again at once.
    again = native.NativeStorage(home=home)
    assert again is not None


def test_open_failure_is_value_error(tmp_path):
    with pytest.raises(ValueError) as info:
        native.NativeStorage(str(tmp_path / "missing" / "deeper"))
    assert str(info.value).startswith("WiredTiger error ")


def test_wrong_instance_type_for_method():
    method = native.NativeStorage.__dict__.get("oplog_tail_seq")
    if method is None:
        pytest.skip("oplog methods not registered")
    with pytest.raises(TypeError):
        method(object())
