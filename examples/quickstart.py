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

        # Documents go in as BSON bytes; the id_key (the _id's sort key) comes back.
        key = store.insert_one("test", "users", bson.encode({"_id": 1, "name": "ada"}))
        print("inserted _id 1, id_key:", key.hex())
        store.insert_one("test", "users", bson.encode({"name": "grace"}))  # gets an ObjectId
        found = store.find_by_id("test", "users", bson.encode({"v": 1}))
        print("find_by_id(1):", bson.decode(found))
        print("replaced:", store.replace_by_id("test", "users", bson.encode({"v": 1}),
                                               bson.encode({"name": "ada", "langs": ["en"]})))
        print("after replace:", bson.decode(store.find_by_id("test", "users", bson.encode({"v": 1}))))
        print("find_by_id(2):", store.find_by_id("test", "users", bson.encode({"v": 2})))
        print("data size of test.users:", store.collection_data_size("test", "users"))

        ordered = [bson.decode(doc) for doc in store.scan_collection("test", "users")]
        print("decoded:", ordered)

        print("deleted _id 1:", store.delete_by_id("test", "users", bson.encode({"v": 1})))
        del store  # releasing the handle closes the home
        print("closed")


if __name__ == "__main__":
    main()
