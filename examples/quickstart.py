"""A first look at _orvandel_storage: open a store in a temporary directory
and run a few operations, printing what they return.

Run it with `make demo`.
"""
import tempfile

import bson

import _orvandel_storage as native


def main():
    with tempfile.TemporaryDirectory(prefix="orvandel-demo-") as home:
        store = native.NativeStorage(home)
        print("opened", home)

        print("documents in test.users:", store.scan_collection("test", "users"))
        print("data size of test.users:", store.collection_data_size("test", "users"))

        ordered = [bson.decode(doc) for doc in store.scan_collection("test", "users")]
        print("decoded:", ordered)

        del store  # releasing the handle closes the home
        print("closed")


if __name__ == "__main__":
    main()
