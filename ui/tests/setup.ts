// A loaded machine (CI on two cores, or many runs at once) can take seconds to
// render and settle; the tests wait for what they check, not for a deadline.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 10_000 });
