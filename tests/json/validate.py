#!/usr/bin/env python3
"""Validates the JSON document on stdin against the schema named on the command line; says why it
fails on stderr, with status 1. Debian: python3-jsonschema.

    validate.py SCHEMA < document"""

import json
import sys

import jsonschema


def errors(schema, document):
    """The document's faults against the schema, as lines; none when it validates."""
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    return [f"{'/'.join(str(p) for p in error.absolute_path) or '(document)'}: {error.message}"
            for error in validator.iter_errors(document)]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        document = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        print(f"not a JSON document: {error}", file=sys.stderr)
        return 1
    found = errors(schema, document)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
