#!/usr/bin/env python3
"""The layering check on small trees built here, and on the real tree."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "check_layers.py"
REPOSITORY = SCRIPT.parent.parent


def run_check(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.temporary.name)

    def tearDown(self):
        self.temporary.cleanup()

    def write(self, relative: str, *includes: str):
        path = self.root / "src" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "{target}"\n' for target in includes), encoding="utf-8")

    def write_lines(self, relative: str, *lines: str):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")

    def write_allowed_tree(self):
        self.write("core/value.hpp", "platform/result.hpp")
        self.write("formats/common/shared.hpp", "core/value.hpp")
        self.write("formats/alpha/alpha_reader.cpp", "formats/alpha/alpha_reader.hpp", "formats/common/shared.hpp")
        self.write("formats/beta/beta_reader.cpp", "formats/common/shared.hpp", "blocks/registry.hpp")
        self.write("api/exports.cpp", "formats/alpha/alpha_reader.hpp", "formats/beta/beta_reader.hpp")

    def test_passes_on_own_folder_common_and_lower_layers(self):
        self.write_allowed_tree()
        result = run_check(self.root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_fails_on_an_include_into_another_family(self):
        self.write_allowed_tree()
        self.write("formats/beta/beta_writer.cpp", "formats/alpha/alpha_reader.hpp")
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/formats/beta/beta_writer.cpp:1:", result.stdout)
        self.assertIn("reaches into another format family", result.stdout)
        self.assertNotIn("family cycle", result.stdout)

    def test_fails_on_common_including_a_family(self):
        self.write_allowed_tree()
        self.write("formats/common/leaning.hpp", "formats/alpha/alpha_reader.hpp")
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/formats/common/leaning.hpp:1:", result.stdout)

    def test_fails_on_a_cycle_between_families_and_names_it(self):
        self.write_allowed_tree()
        self.write("formats/alpha/alpha_blocks.cpp", "formats/gamma/gamma_words.hpp")
        self.write("formats/gamma/gamma_words.cpp", "formats/beta/beta_reader.hpp")
        self.write("formats/beta/beta_blocks.cpp", "formats/alpha/alpha_reader.hpp")
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("family cycle: alpha -> gamma -> beta -> alpha", result.stdout)
        self.assertEqual(result.stdout.count("family cycle"), 1)

    def test_fails_on_an_include_pointing_up_a_layer(self):
        self.write_allowed_tree()
        self.write("core/leaning.cpp", "world/world_source.hpp")
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/core/leaning.cpp:1:", result.stdout)
        self.assertIn("points up a layer", result.stdout)

    def test_resolves_includes_as_the_compiler_does(self):
        self.write_allowed_tree()
        self.write_lines("src/formats/bdx/bdx_opcodes.hpp")
        self.write_lines("src/api/reader_factory.hpp")
        self.write_lines("include/korvel_shared.h")
        # (including file, include line, finding or None when allowed)
        cases = [
            ("src/formats/schem/relative.cpp", '#include "../bdx/bdx_opcodes.hpp"', "reaches into another format family"),
            ("src/formats/schem/angled.cpp", "#include <formats/bdx/bdx_opcodes.hpp>", "reaches into another format family"),
            ("src/formats/schem/dotted.cpp", '#include "formats/schem/../bdx/bdx_opcodes.hpp"',
             "reaches into another format family"),
            ("src/core/angled_up.cpp", "#include <api/reader_factory.hpp>", "points up a layer"),
            ("src/core/relative_up.cpp", '#include "../api/reader_factory.hpp"', "points up a layer"),
            ("src/api/public_header.cpp", '#include "../../include/korvel_shared.h"', None),
            ("src/api/angled_header.cpp", "#include <korvel_shared.h>", None),
            ("src/core/system.cpp", "#include <vector>", None),
            ("src/formats/bdx/beside.cpp", '#include "bdx_opcodes.hpp"', None),
        ]
        for including, line, finding in cases:
            with self.subTest(line=line):
                path = self.root / including
                self.write_lines(including, line)
                result = run_check(self.root)
                path.unlink()
                if finding is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"{including}:1: {line}  ({finding})", result.stdout)

    def test_passes_on_the_repository_tree(self):
        result = run_check(REPOSITORY)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
