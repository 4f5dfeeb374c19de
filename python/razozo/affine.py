"""Reading razozo's transformation files into numpy arrays."""
import numpy as np

# The value lines of an .AFF file, in the order they are written; only the
# order matters (the key lines are comments).
_GROUPS = ("centre", "angles", "scaling", "translation")


def _value_lines(text):
    """The file's value lines: the comment cut at the first '#', blanks
    trimmed, empty lines skipped (the rule the program's readers follow)."""
    for line in text.splitlines():
        value = line.split("#", 1)[0].strip()
        if value:
            yield value


class AffineFile:
    """An .AFF file: the parameters and the 4x4 world matrix it holds.

    ``matrix`` maps target world coordinates (mm) to source world
    coordinates: a point p of the target lies at ``matrix @ [p, 1]`` in the
    source. ``angles`` are degrees, ``translation`` is mm about ``centre``,
    ``skew`` holds the six skew values in file order."""

    def __init__(self, path):
        self.path = str(path)
        with open(self.path, encoding="ascii") as stream:
            lines = list(_value_lines(stream.read()))
        if len(lines) < 2:
            raise ValueError("%s: not a transformation file (no dimension line)" % self.path)
        self.dimension = int(float(lines[0]))
        if self.dimension not in (2, 3):
            raise ValueError("%s: dimension %d, expected 2 or 3" % (self.path, self.dimension))
        values = [np.array([float(v) for v in line.split()]) for line in lines[2:]]
        if len(values) < 4 + 6 + 4:
            raise ValueError("%s: %d value lines, an .AFF file with its matrix has %d"
                             % (self.path, len(lines), 2 + 4 + 6 + 4))
        for name, value in zip(_GROUPS, values[:4]):
            setattr(self, name, value)
        self.skew = np.array([float(v[0]) for v in values[4:10]])
        self.matrix = np.array([row[:4] for row in values[10:14]], dtype=float)
        if self.matrix.shape != (4, 4):
            raise ValueError("%s: the matrix section needs four rows of four numbers" % self.path)

    @property
    def inverse(self):
        """The 4x4 matrix from source world to target world."""
        return np.linalg.inv(self.matrix)

    def __repr__(self):
        return "AffineFile(%r)" % self.path


def read_matrix_list(path):
    """A list of 4x4 world matrices, four rows of four numbers each, blank
    lines and lines starting with '#' ignored (the motion-correction list)."""
    rows = []
    with open(path, encoding="ascii") as stream:
        for line in stream:
            text = line.strip()
            if text and not text.startswith("#"):
                rows.append([float(v) for v in text.split()])
    if len(rows) % 4 or any(len(row) != 4 for row in rows):
        raise ValueError("%s: expected groups of four rows of four numbers" % path)
    return np.array(rows, dtype=float).reshape(-1, 4, 4)


def read_parameters(path):
    """The rows of a whitespace-separated table of numbers (an FSL .par)."""
    return np.loadtxt(path, dtype=float, ndmin=2)
