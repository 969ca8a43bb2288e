"""The package's exception."""


class Error(RuntimeError):
    """A failure of the hushcut library; str(error) is the library's own message."""
