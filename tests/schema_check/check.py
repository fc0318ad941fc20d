#!/usr/bin/python3
"""Usage: check.py DIR

Checks every DIR/*.schema.json against the JSON Schema 2020-12 meta-schema and validates the
packets of DIR/packets.json ({"valid": [...], "invalid": [...]}) with DataPacket.schema.json.
Prints each problem and exits 1 if there is any. Needs python3-jsonschema (Debian).
"""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError

directory = pathlib.Path(sys.argv[1])
problems = []
validators = {}
for path in sorted(directory.glob("*.schema.json")):
    schema = json.loads(path.read_text(encoding="utf-8"))
    try:
        Draft202012Validator.check_schema(schema)
    except SchemaError as error:
        problems.append(f"{path.name}: {error.message}")
        continue
    # Formats such as "double" and "uint8" are annotations here, not checks.
    validators[path.name] = Draft202012Validator(schema)

packets_file = directory / "packets.json"
validator = validators.get("DataPacket.schema.json")
if validator is not None and packets_file.exists():
    packets = json.loads(packets_file.read_text(encoding="utf-8"))
    for expected, listed in ((True, packets.get("valid", [])), (False, packets.get("invalid", []))):
        for packet in listed:
            errors = [e.message for e in validator.iter_errors(packet)]
            if (not errors) != expected:
                why = "; ".join(errors) if expected else "accepted"
                problems.append(f"packet {json.dumps(packet)}: {why}")

print(f"{len(validators)} schemas compiled")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
