# Dumps every key and value of a LevelDB database as hex, one pair per line,
# through the stock LevelDB library (plyvel), for comparison with our reads.
import sys

import plyvel

db = plyvel.DB(sys.argv[1], create_if_missing=False)
with open(sys.argv[2], "w") as out:
    for key, value in db:
        out.write(key.hex() + " " + value.hex() + "\n")
db.close()
