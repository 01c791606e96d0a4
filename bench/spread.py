"""How the bench scripts print a figure over several rounds."""
import statistics


def spread(values, digits=2):
    """The median and, in brackets, the lowest and highest."""
    form = "%%.%df" % digits
    return (form + " [" + form + "-" + form + "]") % (statistics.median(values), min(values), max(values))
