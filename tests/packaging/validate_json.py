#!/usr/bin/env python3
"""Validates JSON read from standard input against one of the published schemas, as a
script that relies on them would. The schema itself must be a valid draft 2020-12 schema
that carries its version in "version" and at the end of its "$id".

usage: validate_json.py SCHEMA < OUTPUT.json
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    if schema.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
        print("not a draft 2020-12 schema")
        return 1
    version = schema.get("version")
    if not isinstance(version, int) or not schema.get("$id", "").endswith("/" + str(version)):
        print("the schema carries no version in version and $id")
        return 1
    instance = json.load(sys.stdin)
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
    for e in errors:
        print(f"{e.json_path}: {e.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
